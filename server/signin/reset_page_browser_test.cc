// The reset page in a real browser: mail a reset link from a running dorir29-server to an SMTP
// sink, fill the form in headless Chromium with page scripts off, then sign in with the new
// password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/cloud/auth.h"
#include "platform/cloud/test_server.h"
#include "server/signin/test_smtp.h"

namespace server::signin {
namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

platform::cloud::AuthResult Await(platform::Loop& loop,
                                  const std::function<void(platform::cloud::AuthClient::Callback)>& call) {
  std::optional<platform::cloud::AuthResult> result;
  call([&](const platform::cloud::AuthResult& r) { result = r; });
  for (int i = 0; i < 10000 && !result; ++i) {
    loop.Advance();
    usleep(1000);
  }
  return result.value_or(platform::cloud::AuthResult{});
}

TEST(ResetPageBrowserTest, NewPasswordSetInChromiumWorks) {
  testing::SmtpSink sink;
  // The port is picked as the server starts, so the test writes it into the mailed link.
  platform::cloud::testing::ServerProcess server(
      {"--smtp-port", std::to_string(sink.Port()), "--public-url", "http://127.0.0.1:PORT"});
  platform::Loop loop;
  platform::cloud::AuthClient auth(loop, server.Url());
  ASSERT_TRUE(Await(loop, [&](auto cb) {
                auth.CreateUserWithEmailAndPassword("bea@example.com", "oldpassword", cb);
              }).Succeeded);
  ASSERT_TRUE(Await(loop, [&](auto cb) { auth.SendPasswordResetEmail("bea@example.com", cb); })
                  .Succeeded);
  std::string link = sink.WaitFor("http://127.0.0.1:PORT/auth/reset?token=");
  ASSERT_FALSE(link.empty()) << sink.Received();
  link.replace(link.find("PORT"), 4, std::to_string(server.Port()));

  std::string profile = server.DataDir() + "/chromium-profile";
  std::filesystem::create_directories(profile);
  const char* source = std::getenv("DORIR29_SOURCE");
  std::string script = std::string(source ? source : DORIR29_SOURCE_DIR) +
                       "/server/signin/reset_page_browser.py";
  std::string html = RunCommand("/usr/bin/python3 " + script + " '" + link +
                                "' 'brand-new-pass' '" + profile + "' 2>&1");
  EXPECT_NE(html.find("Password changed"), std::string::npos) << html;

  EXPECT_FALSE(Await(loop, [&](auto cb) {
                 auth.SignInWithEmailAndPassword("bea@example.com", "oldpassword", cb);
               }).Succeeded);
  EXPECT_TRUE(Await(loop, [&](auto cb) {
                auth.SignInWithEmailAndPassword("bea@example.com", "brand-new-pass", cb);
              }).Succeeded);

  // The used link now shows the invalid page in the browser too.
  std::string again = RunCommand("/usr/bin/python3 " + script + " '" + link + "' 'x' '" +
                                 profile + "' 2>&1");
  EXPECT_NE(again.find("no #password on the page"), std::string::npos) << again;
}

}  // namespace
}  // namespace server::signin
