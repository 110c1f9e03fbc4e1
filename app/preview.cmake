# A tool that writes the project's own art, text and sounds to files to look at.
add_executable(dorir29-assets-preview assets_preview_main.cc)
target_link_libraries(dorir29-assets-preview PRIVATE dorir29_assets dorir29_platform_text SDL2_image::SDL2_image
  dorir29_warnings)
