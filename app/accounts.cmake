# dorir29-sim --accounts-demo, when the accounts and the embedded services are built.
if(TARGET dorir29_accounts AND TARGET dorir29_local_services)
  target_sources(dorir29-sim PRIVATE accounts_demo.cc)
  target_link_libraries(dorir29-sim PRIVATE dorir29_accounts dorir29_local_services
    dorir29_platform_device dorir29_cloud_client)
  target_compile_definitions(dorir29-sim PRIVATE DORIR29_HAVE_ACCOUNTS_DEMO=1)
  dorir29_test(accounts_demo_test SOURCES accounts_demo_test.cc)
  if(TARGET accounts_demo_test)
    add_dependencies(accounts_demo_test dorir29-sim)
  endif()
endif()
