// The sign-in flows and the database operations against a real dorir29-server on loopback,
// with an SMTP sink for reset mail and a Google stand-in that signs ID tokens with a key of
// the test's own (the server trusts its JWKS).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "accounts/test_device.h"
#include "platform/cloud/test_server.h"
#include "platform/native_oauth.h"
#include "platform/oauth_stand_in.h"
#include "platform/paths.h"
#include "platform/test_ports.h"
#include "server/http/server.h"
#include "server/signin/test_keys.h"
#include "server/signin/test_smtp.h"

namespace accounts {
namespace {

using nlohmann::json;
using testing::Device;
using testing::DeviceOptions;
using testing::RunUntil;

class AccountsFlowTest : public ::testing::Test {
 protected:
  AccountsFlowTest() {
    char pattern[] = "/tmp/dorir29-accounts-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream(dir_ + "/jwks.json") << signer_.Jwks();
    server_ = std::make_unique<platform::cloud::testing::ServerProcess>(std::vector<std::string>{
        "--google-jwks", dir_ + "/jwks.json", "--google-client-id", "web-client", "--smtp-port",
        std::to_string(sink_.Port()), "--signin-per-address", "1000", "--signin-per-account",
        "1000", "--reset-per-address", "1000", "--reset-per-account", "1000"});
  }
  ~AccountsFlowTest() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A device whose files live in dir/<name>.
  std::unique_ptr<Device> Start(const std::string& name, platform::GoogleAccountFacility* google = nullptr) {
    auto d = MakeDevice(name, google);
    d->screen.Start();
    return d;
  }
  std::unique_ptr<Device> MakeDevice(const std::string& name,
                                     platform::GoogleAccountFacility* google = nullptr) {
    std::filesystem::create_directories(dir_ + "/" + name);
    DeviceOptions o;
    o.url = server_->Url();
    o.google = google;
    return std::make_unique<Device>(dir_ + "/" + name, o);
  }
  // Until the screen has checked the services and offered the choices (or signed in).
  static void AwaitChoices(Device& d) {
    ASSERT_TRUE(RunUntil(d.loop, [&] { return d.screen.ServicesReady() && !d.Visible(d.screen.PanelLoading); }));
  }
  std::unique_ptr<Device> SignedUp(const std::string& name, const std::string& email,
                                   const std::string& nick = "Kimberly") {
    auto d = Start(name);
    AwaitChoices(*d);
    d->screen.IF_SignUp_Email.text = email;
    d->screen.IF_SignUp_Name.text = nick;
    d->screen.IF_SignUp_Password.text = "longenough";
    d->screen.IF_SignUp_cPassword.text = "longenough";
    d->screen.SignUp();
    EXPECT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
    return d;
  }
  json Export() {
    std::string out;
    EXPECT_EQ(server_->Admin({"export"}, &out), 0) << out;
    json tree = json::parse(out, nullptr, false);
    return tree.is_object() ? tree : json::object();
  }
  // The stored record of a device's own account, read as that account.
  json Stored(Device& d, const std::string& path = "") {
    std::optional<json> value;
    auto ref = d.db.RootReference().Child("users").Child(d.database.PlayerID);
    if (!path.empty()) ref = ref.Child(path);
    ref.GetValueAsync([&](const platform::cloud::DbResult& r, const platform::cloud::DataSnapshot& s) {
      value = r.Ok ? s.Value : json("read failed");
    });
    EXPECT_TRUE(RunUntil(d.loop, [&] { return value.has_value(); }));
    return value.value_or(json());
  }
  // Lets the writes a device has queued reach the server.
  static void Settle(Device& d) {
    bool done = false;
    d.db.RootReference().Child("GameSettings").GetValueAsync(
        [&](const platform::cloud::DbResult&, const platform::cloud::DataSnapshot&) { done = true; });
    ASSERT_TRUE(RunUntil(d.loop, [&] { return done; }));
    d.loop.RunUntilIdle(d.loop.Now() + 0.1);
  }

  // The Google facility of a device: the native-app layer against the stand-in provider.
  std::unique_ptr<platform::NativeGoogleSignIn> Google(Device& d) {
    return std::make_unique<platform::NativeGoogleSignIn>(d.loop, provider_.Provider(),
                                                          d.credentials, provider_.Browser());
  }

  server::signin::testing::TestSigner signer_;
  platform::testing::StandInProvider provider_{signer_, "web-client"};
  server::signin::testing::SmtpSink sink_;
  std::string dir_;
  std::unique_ptr<platform::cloud::testing::ServerProcess> server_;
};

TEST_F(AccountsFlowTest, SignUpRefusalsComeInOrderAndANewAccountStartsFromTheHeldRecord) {
  auto d = Start("a");
  AwaitChoices(*d);
  struct Case {
    const char* name;
    const char* password;
    const char* confirm;
    int language;
    std::string message;
  };
  const Case cases[] = {
      // Differing passwords are reported before the short name.
      {"Kim", "longenough", "different", 0, "Password And Confirm Password Is Not Same"},
      {"Kim", "longenough", "different", 1, "pasv@R AOr puiœ pasv@R sman nhI' hW"},
      {"Kim", "longenough", "longenough", 0, "Nick Name Is Too Short"},
      {"Kim", "longenough", "longenough", 1, "nam bhot ^o$a hW"},
      {"Kimé", "longenough", "longenough", 0, ""},  // four characters, five bytes: accepted
  };
  for (const Case& c : cases) {
    d->screen.onClick_ChangeLanguage(c.language);
    d->HideError();
    d->screen.IF_SignUp_Email.text = "not-an-address";
    d->screen.IF_SignUp_Name.text = c.name;
    d->screen.IF_SignUp_Password.text = c.password;
    d->screen.IF_SignUp_cPassword.text = c.confirm;
    d->screen.SignUp();
    if (!c.message.empty()) {
      EXPECT_EQ(d->ErrorText(), c.message) << c.name;
      EXPECT_FALSE(d->Visible(d->screen.PanelProcessing));
    } else {
      // Passed the screen's checks: the service refuses the address.
      ASSERT_TRUE(d->AwaitSettled());
      EXPECT_EQ(d->ErrorText(), "Invalid Email");
    }
  }
  // The service's refusals, in both languages.
  struct ServiceCase {
    const char* email;
    const char* password;
    int language;
    const char* message;
  };
  d->data.UserData.Coins = 7777;  // the guest's progress goes into the new account
  d->screen.IF_SignUp_Name.text = "Kimberly";
  const ServiceCase refusals[] = {
      {"kim@example.com", "short", 0, "Password Is Too Weak Or Empty"},
      {"kim@example.com", "short", 1, "pasv@R bhut kmjor ya %alI hW"},
      {"", "longenough", 0, "Enter Email Address"},
      {"", "longenough", 1, "šRmel djR kre"},
      {"bad address", "longenough", 1, "AmaNy šRmel"},
  };
  for (const ServiceCase& c : refusals) {
    d->screen.onClick_ChangeLanguage(c.language);
    d->HideError();
    d->screen.IF_SignUp_Email.text = c.email;
    d->screen.IF_SignUp_Password.text = c.password;
    d->screen.IF_SignUp_cPassword.text = c.password;
    d->screen.SignUp();
    ASSERT_TRUE(d->AwaitSettled());
    EXPECT_EQ(d->ErrorText(), c.message) << c.email;
    EXPECT_FALSE(d->Visible(d->screen.PanelProcessing));
    EXPECT_EQ(d->screen.IF_SignUp_Email.text, c.email) << "the form stays filled";
  }
  // The chosen language's button takes no presses, the other does; the choice is stored.
  d->screen.onClick_ChangeLanguage(1);
  EXPECT_FALSE(d->views.Get(d->screen.BtnHindi).interactable);
  EXPECT_TRUE(d->views.Get(d->screen.BtnEnglish).interactable);
  EXPECT_EQ(d->settings.GetInt("LanguageIndex", -1), 1);
  {
    auto hindi = Start("hindi");
    hindi->settings.SetInt("LanguageIndex", 1);
    hindi->settings.Save();
  }
  auto hindi = Start("hindi");
  EXPECT_EQ(hindi->screen.LanguageIndex, 1);
  EXPECT_FALSE(hindi->views.Get(hindi->screen.BtnHindi).interactable);
  EXPECT_TRUE(hindi->views.Get(hindi->screen.BtnEnglish).interactable);
  d->screen.onClick_ChangeLanguage(0);
  EXPECT_TRUE(d->views.Get(d->screen.BtnHindi).interactable);
  EXPECT_FALSE(d->views.Get(d->screen.BtnEnglish).interactable);
  d->HideError();
  d->screen.IF_SignUp_Email.text = "kim@example.com";
  d->screen.IF_SignUp_Password.text = "longenough";
  d->screen.IF_SignUp_cPassword.text = "longenough";
  d->screen.SignUp();
  ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
  EXPECT_EQ(d->database.LogInType, LogInTypes::Email);
  EXPECT_EQ(d->data.UserData.Coins, 7777);
  EXPECT_EQ(d->data.UserData.UserName, "Kimberly");
  EXPECT_EQ(d->data.UserData.UserID, d->database.PlayerID);
  EXPECT_EQ(d->screen.IF_Signin_Email.text, "kim@example.com");
  const std::string code = d->data.UserData.MyReferralCode;
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z]{4}[A-Z0-9]{4}"))) << code;
  EXPECT_EQ(d->database.MyReferCode, code);
  Settle(*d);
  json tree = Export();
  EXPECT_EQ(tree["ReferralCodes"][code], d->database.PlayerID);
  json stored = tree["users"][d->database.PlayerID];
  EXPECT_EQ(stored["Coins"], 7777);
  EXPECT_EQ(stored["Email"], "kim@example.com");
  EXPECT_TRUE(stored["CreatedAt"].is_number());
  EXPECT_TRUE(stored["LastLoginAt"].is_number());
  EXPECT_EQ(d->credentials.Get("email"), "kim@example.com");
  EXPECT_EQ(d->credentials.Get("password"), "longenough");
  std::string settingsText;
  ASSERT_TRUE(platform::ReadFile(d->settings.File(), &settingsText));
  EXPECT_EQ(settingsText.find("longenough"), std::string::npos) << "no secret in the settings";
  EXPECT_EQ(d->settings.GetInt("LoginType", -1), 1);

  // A second sign-up with the same address.
  auto other = Start("b");
  AwaitChoices(*other);
  other->screen.IF_SignUp_Email.text = "KIM@example.com";
  other->screen.IF_SignUp_Name.text = "Other";
  other->screen.IF_SignUp_Password.text = "longenough";
  other->screen.IF_SignUp_cPassword.text = "longenough";
  other->screen.SignUp();
  ASSERT_TRUE(other->AwaitSettled());
  EXPECT_EQ(other->ErrorText(), "Email Already In Use");
}

TEST_F(AccountsFlowTest, SignInRememberMeAndAutomaticSignInByTheStoredKind) {
  { auto d = SignedUp("maker", "lee@example.com"); }
  struct Case {
    const char* device;
    bool remember;
    bool storedBefore;  // a LoginType from an earlier sign-in is left
    bool autoSignIn;
  };
  const Case cases[] = {
      {"on", true, false, true},
      {"off", false, false, false},
      {"off-kept", false, true, true},
  };
  for (const Case& c : cases) {
    {
      auto d = Start(c.device);
      AwaitChoices(*d);
      if (c.storedBefore) {
        d->settings.SetInt("LoginType", 1);
        d->settings.Save();
      }
      d->screen.T_RememberMe.isOn = c.remember;
      d->screen.IF_Signin_Email.text = "lee@example.com";
      d->screen.IF_Signin_Password.text = "wrong-password";
      d->screen.OnClick_SignIn();
      ASSERT_TRUE(d->AwaitSettled());
      EXPECT_EQ(d->ErrorText(), "Invalid Email or Password");
      EXPECT_FALSE(d->Visible(d->screen.PanelLoading));
      d->HideError();
      d->screen.IF_Signin_Password.text = "longenough";
      d->screen.OnClick_SignIn();
      ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
      EXPECT_EQ(d->data.UserData.Email, "lee@example.com");
      d->data.UserData.Coins = 4321;
      d->database.SaveUserDataInDataBase();
      Settle(*d);
    }
    // The next start of the game on that device.
    auto next = Start(c.device);
    if (c.autoSignIn) {
      ASSERT_TRUE(next->AwaitMainMenu()) << c.device << ": " << next->ErrorText();
      EXPECT_EQ(next->data.UserData.Coins, 4321) << c.device;
      EXPECT_EQ(next->database.LogInType, LogInTypes::Email);
    } else {
      AwaitChoices(*next);
      next->loop.RunUntilIdle(next->loop.Now() + 3);
      EXPECT_TRUE(next->scenes.empty()) << c.device;
      EXPECT_FALSE(next->settings.HasKey("LoginType"));
    }
  }
  // Other sign-in refusals.
  auto d = Start("errors");
  AwaitChoices(*d);
  struct Refusal {
    const char* email;
    const char* password;
    const char* message;
  };
  for (const Refusal& r : {Refusal{"nobody@example.com", "longenough", "User Not Found"},
                           Refusal{"lee@example.com", "", "Enter Your Password"},
                           Refusal{"", "longenough", "Enter Email Address"}}) {
    d->HideError();
    d->screen.IF_Signin_Email.text = r.email;
    d->screen.IF_Signin_Password.text = r.password;
    d->screen.OnClick_SignIn();
    ASSERT_TRUE(d->AwaitSettled());
    EXPECT_EQ(d->ErrorText(), r.message) << r.email;
  }
}

TEST_F(AccountsFlowTest, AGuestStartsOnceWithAGuestNameAndKeepsItsRecordOnTheDevice) {
  std::string firstRecord;
  {
    auto d = Start("guest");
    firstRecord = d->settings.GetString("PD");
    User guest;
    ASSERT_TRUE(ReadUser(firstRecord, &guest).Ok());
    EXPECT_TRUE(std::regex_match(guest.UserName, std::regex("Guest[1-9][0-9]{3}"))) << guest.UserName;
    EXPECT_NE(firstRecord.find(R"("MyReferralCode":null)"), std::string::npos);
    AwaitChoices(*d);
    d->screen.T_RememberMe.isOn = false;  // a guest is remembered whatever the toggle says
    d->screen.onClick_SignUpAsGuest();
    EXPECT_TRUE(d->Visible(d->screen.PanelLoading));
    double started = d->loop.Now();
    ASSERT_TRUE(d->AwaitMainMenu());
    EXPECT_DOUBLE_EQ(d->loop.Now() - started, 2 * kLoadDelaySeconds);
    EXPECT_EQ(d->settings.GetInt("LoginType", -1), 0);
    EXPECT_EQ(d->data.UserData.UserName, guest.UserName);
    d->data.UserData.Coins = 6100;
    d->database.Write_Transaction_InDB(1000, "Deposit", "Daily Bonus", "1/2/26");
    EXPECT_TRUE(d->data.UserData.myTransactions.empty());
  }
  auto next = Start("guest");
  ASSERT_TRUE(next->AwaitMainMenu());
  EXPECT_EQ(next->database.LogInType, LogInTypes::Guest);
  EXPECT_EQ(next->data.UserData.Coins, 6100);
  User back;
  ASSERT_TRUE(ReadUser(next->settings.GetString("PD"), &back).Ok());
  EXPECT_EQ(back.UserName, ReadUser(firstRecord, &back).Ok() ? back.UserName : "?");
  // Nothing of a guest reaches the database.
  EXPECT_FALSE(Export().contains("users"));
}

TEST_F(AccountsFlowTest, ADamagedGuestRecordIsKeptAsideAndLosesNoMoreThanTheDamage) {
  struct Case {
    const char* stored;
    std::int32_t coins;  // after the start
    bool freshName;
  };
  const Case cases[] = {
      {R"({"UserName":"Guest1234","Coins":8000)", 5000, true},  // cut short: nothing to read
      {R"(["not", "a", "record"])", 5000, true},
      {R"({"UserName":"Guest1234","Coins":8000,"UserExp":"lots"})", 8000, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "damaged" + std::to_string(n++);
    testing::LogCapture log;
    {
      auto d = MakeDevice(name);
      d->settings.SetString("PD", c.stored);
      d->settings.SetInt("LoginType", 0);
      d->settings.Save();
    }
    auto d = Start(name);
    ASSERT_TRUE(d->AwaitMainMenu()) << c.stored;
    EXPECT_EQ(d->settings.GetString("PD.bad"), c.stored);
    EXPECT_EQ(d->data.UserData.Coins, c.coins) << c.stored;
    EXPECT_EQ(d->data.UserData.UserName == "Guest1234", !c.freshName) << c.stored;
    EXPECT_TRUE(std::regex_match(d->data.UserData.UserName, std::regex("Guest[0-9]{4}")));
    User now;
    EXPECT_TRUE(ReadUser(d->settings.GetString("PD"), &now).Ok());
    EXPECT_TRUE(log.Contains("kept as PD.bad")) << c.stored;
  }
}

TEST_F(AccountsFlowTest, GoogleSignInMakesANewRecordOnceAndFindsItAfterwards) {
  std::string dir = "google";
  {
    auto d = MakeDevice(dir);
    auto google = Google(*d);
    d->AttachGoogle(google.get());
    d->screen.Start();
    AwaitChoices(*d);
    d->screen.OnGoogleSignIn();
    ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
    EXPECT_EQ(provider_.CodesIssued(), 1);
    EXPECT_EQ(d->database.LogInType, LogInTypes::Google);
    EXPECT_EQ(d->data.UserData.UserName, "Google Person");
    EXPECT_EQ(d->data.UserData.Email, "gee@example.com");
    EXPECT_EQ(d->data.UserData.UserID, "");
    EXPECT_EQ(d->settings.GetInt("LoginType", -1), 2);
    EXPECT_EQ(d->data.UserData.MyReferralCode.size(), 8u);
    // A Google account stores its record, but no transaction.
    d->data.UserData.Coins = 9000;
    d->database.Write_Transaction_InDB(500, "Deposit", "Ad Bonus", "1/2/26");
    EXPECT_TRUE(d->data.UserData.myTransactions.empty());
    Settle(*d);
    EXPECT_EQ(Stored(*d, "Coins"), 9000);
    EXPECT_FALSE(Export().contains("Transactions"));
  }
  // The next start signs in silently and loads the stored record instead of making a new one.
  {
    auto d = MakeDevice(dir);
    auto google = Google(*d);
    d->AttachGoogle(google.get());
    d->screen.Start();
    ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
    EXPECT_EQ(d->data.UserData.Coins, 9000);
    EXPECT_EQ(d->data.UserData.UserName, "Google Person");
    EXPECT_EQ(provider_.CodesIssued(), 1) << "no browser this time";
    // Signing out forgets the Google sign-in on the device.
    d->database.SignOutGoogle();
    d->settings.DeleteKey("LoginType");
    d->settings.Save();
  }
  // With nothing left of the last sign-in, an automatic sign-in gives way to the choices.
  {
    auto d = MakeDevice(dir);
    auto google = Google(*d);
    d->AttachGoogle(google.get());
    d->settings.SetInt("LoginType", 2);
    d->screen.Start();
    AwaitChoices(*d);
    EXPECT_TRUE(d->scenes.empty());
  }
  // Without a configured facility the button says so.
  auto none = Start("none");
  AwaitChoices(*none);
  none->screen.OnGoogleSignIn();
  EXPECT_EQ(none->ErrorText(), "Google Sign In Is Not Available");
  none->screen.onClick_ChangeLanguage(1);
  none->screen.OnGoogleSignIn();
  EXPECT_EQ(none->ErrorText(), "gUgl sašn En calU nhI' hW");
  // A Google account whose address has a password account is refused with the reason.
  { auto lee = SignedUp("lee", "gee2@example.com"); }
  provider_.SetPerson("g-2", "gee2@example.com", "Gee Two");
  auto clash = MakeDevice("clash");
  auto google = Google(*clash);
  clash->AttachGoogle(google.get());
  clash->screen.Start();
  AwaitChoices(*clash);
  clash->screen.OnGoogleSignIn();
  ASSERT_TRUE(RunUntil(clash->loop, [&] { return !clash->ErrorText().empty(); }));
  EXPECT_EQ(clash->ErrorText(), "Account Not Exist");
  EXPECT_FALSE(clash->Visible(clash->screen.PanelLoading));
  EXPECT_TRUE(clash->scenes.empty());
}

TEST_F(AccountsFlowTest, PasswordResetThroughTheMailSink) {
  { auto d = SignedUp("maker", "reset@example.com"); }
  auto d = Start("reset");
  AwaitChoices(*d);
  struct Case {
    const char* email;
    int language;
    const char* message;
  };
  for (const Case& c : {Case{"", 0, "Enter Proper Email Address"},
                        Case{"", 1, "£ict šRmel djR kre"},
                        Case{"nobody@example.com", 0, "User Not Found"},
                        Case{"nobody@example.com", 1, "£pyogktaR nhI' imla"}}) {
    d->screen.onClick_ChangeLanguage(c.language);
    d->HideError();
    d->screen.IF_ForgotpassEmail_Password.text = c.email;
    d->screen.OnClick_ForgotPassword();
    ASSERT_TRUE(d->AwaitSettled());
    EXPECT_EQ(d->ErrorText(), c.message);
    EXPECT_FALSE(d->Visible(d->screen.PanelAlert));
  }
  d->HideError();
  d->screen.onClick_ChangeLanguage(0);
  d->screen.IF_ForgotpassEmail_Password.text = "reset@example.com";
  d->screen.OnClick_ForgotPassword();
  EXPECT_TRUE(d->Visible(d->screen.PanelProcessing));
  ASSERT_TRUE(RunUntil(d->loop, [&] { return d->Visible(d->screen.PanelAlert); }));
  EXPECT_FALSE(d->Visible(d->screen.PanelProcessing));
  std::string link = sink_.WaitFor("http://127.0.0.1:8029/auth/reset?token=");
  ASSERT_FALSE(link.empty()) << sink_.Received();
  std::string token = link.substr(link.find("token=") + 6);
  // The reset page's form, as the browser sends it.
  platform::cloud::HttpWorker worker;
  std::optional<platform::cloud::HttpResult> answer;
  worker.Run([&](platform::cloud::HttpWorker& w) {
    answer = w.Perform({"POST", server_->Url() + "/auth/reset",
                        "token=" + token + "&password=brandnewpass&confirm=brandnewpass",
                        {{"Content-Type", "application/x-www-form-urlencoded"}}});
  });
  ASSERT_TRUE(RunUntil(d->loop, [&] { return answer.has_value(); }));
  EXPECT_EQ(answer->status, 200) << answer->body;
  d->screen.IF_Signin_Email.text = "reset@example.com";
  d->screen.IF_Signin_Password.text = "brandnewpass";
  d->screen.OnClick_SignIn();
  ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
}

TEST_F(AccountsFlowTest, ReferralCodesAndRaisesKeptAcrossWholeRecordSaves) {
  auto owner = SignedUp("owner", "owner@example.com");
  auto friend1 = SignedUp("friend1", "friend1@example.com", "Friend1");
  auto friend2 = SignedUp("friend2", "friend2@example.com", "Friend2");
  const std::string code = owner->data.UserData.MyReferralCode;
  Settle(*owner);
  // Codes that cannot name one child are not found, without any read: the answer is there
  // before the loop has run at all.
  for (const char* bad : {"ABCD/123", "abcd1234", "ABCD.123", "", "ABCD 123"}) {
    friend1->referrals.clear();
    friend1->database.ReadReferralId(bad);
    EXPECT_EQ(friend1->referrals, std::vector<bool>{false}) << bad;
  }
  // One's own code, and a code used before, are not looked up either.
  owner->referrals.clear();
  owner->database.ReadReferralId(code);
  EXPECT_EQ(owner->referrals, std::vector<bool>{false});
  friend1->data.UserData.List_UsedRefCodes = {"QQQQ1111"};
  friend1->referrals.clear();
  friend1->database.ReadReferralId("QQQQ1111");
  EXPECT_EQ(friend1->referrals, std::vector<bool>{false});
  // Nor does a code whose owner turns out to be the user (a record that lost its code).
  owner->data.UserData.MyReferralCode.clear();
  owner->referrals.clear();
  owner->database.ReadReferralId(code);
  ASSERT_TRUE(RunUntil(owner->loop, [&] { return !owner->referrals.empty(); }));
  EXPECT_EQ(owner->referrals, std::vector<bool>{false});
  owner->data.UserData.MyReferralCode = code;
  friend1->referrals.clear();
  friend1->database.ReadReferralId("ZZZZ0000");
  ASSERT_TRUE(RunUntil(friend1->loop, [&] { return !friend1->referrals.empty(); }));
  EXPECT_EQ(friend1->referrals, std::vector<bool>{false});

  // The owner holds ReferredMe 0; a friend raises it between the owner's read and save.
  EXPECT_EQ(owner->data.UserData.ReferredMe, 0);
  friend1->referrals.clear();
  friend1->database.ReadReferralId(code);
  ASSERT_TRUE(RunUntil(friend1->loop, [&] { return !friend1->referrals.empty(); }));
  EXPECT_EQ(friend1->referrals, std::vector<bool>{true});
  Settle(*friend1);
  owner->data.UserData.Coins += 1000;
  owner->database.SaveUserDataInDataBase();
  Settle(*owner);
  EXPECT_EQ(Stored(*owner, "ReferredMe"), 1) << "the raise survived the whole-record save";
  EXPECT_EQ(Stored(*owner, "Coins"), 6000);
  EXPECT_EQ(owner->data.UserData.ReferredMe, 1) << "read back after the save";

  // The owner collects while a second friend raises it again before the save lands.
  const std::int32_t collected = owner->data.UserData.ReferredMe;
  owner->data.UserData.Coins += collected * 1000;
  owner->data.UserData.ReferredMe = 0;
  friend2->database.ReadReferralId(code);
  ASSERT_TRUE(RunUntil(friend2->loop, [&] { return !friend2->referrals.empty(); }));
  Settle(*friend2);
  owner->database.Write_Transaction_InDB(collected * 1000, "Deposit", "Refer Bonus", "1/2/26");
  Settle(*owner);
  EXPECT_EQ(Stored(*owner, "ReferredMe"), 1);
  EXPECT_EQ(owner->data.UserData.ReferredMe, 1);
  // An e-mail account's transaction has its entry under Transactions, under the same key.
  ASSERT_EQ(owner->data.UserData.myTransactions.size(), 1u);
  const UserTransaction& t = owner->data.UserData.myTransactions[0];
  EXPECT_EQ(t.Method, "Refer Bonus");
  json tree = Export();
  Transaction entry;
  ASSERT_TRUE(ReadTransaction(tree["Transactions"][t.id].dump(), &entry).Ok());
  EXPECT_EQ(entry.UserEmail, "owner@example.com");
  EXPECT_EQ(entry.UserName, "Kimberly");
  EXPECT_EQ(entry.Amount, 1000);
  EXPECT_EQ(tree["users"][owner->database.PlayerID]["myTransactions"][0]["id"], t.id);
}

TEST_F(AccountsFlowTest, TheWinnerIsWrittenOnlyUnderTheEndingMatchsKey) {
  auto master = SignedUp("master", "master@example.com");
  auto player = SignedUp("player", "player@example.com", "Player2");
  master->database.Write_GameHistroy_InDB(
      GameDetails{"1/2/26", kWinnerNotYet, {"Kimberly", "Bot-Aarav", "Player2", "Bot-Diya"}, 500});
  ASSERT_EQ(master->sentKeys.size(), 1u);
  const std::string key = master->sentKeys[0];
  for (Device* d : {master.get(), player.get()}) d->database.SetGameKey(key);
  master->database.Write_GameWinner_InDB(2);
  player->database.OnMatchEnded();
  Settle(*master);
  Settle(*player);
  json tree = Export();
  EXPECT_EQ(tree["Games"][key]["WinnerTeam"], 2);
  EXPECT_EQ(tree["Games"][key]["EntryAmount"], 500);
  EXPECT_EQ(tree["users"][player->database.PlayerID]["myGameIds"], json::array({key}));
  // The next match is led by a master without an e-mail account: no entry, and the player who
  // is master of the match after that writes nothing under the old key.
  player->database.Write_GameWinner_InDB(1);
  EXPECT_TRUE(master->database.gameKey.empty());
  master->database.LogInType = LogInTypes::Google;
  master->database.Write_GameHistroy_InDB(GameDetails{});
  master->database.Write_GameWinner_InDB(1);
  EXPECT_EQ(master->sentKeys.size(), 1u);
  Settle(*master);
  Settle(*player);
  tree = Export();
  EXPECT_EQ(tree["Games"].size(), 1u);
  EXPECT_EQ(tree["Games"][key]["WinnerTeam"], 2);
  // A key from the network that could name another path is refused.
  player->database.SetGameKey("../users");
  EXPECT_EQ(player->data.UserData.myGameIds.size(), 1u);
}

TEST_F(AccountsFlowTest, AServerThatIsDownEndsEveryCallWithTheMessageAndARetry) {
  { auto d = SignedUp("maker", "down@example.com"); }
  std::string pdBefore;
  server_->Stop();
  {
    auto d = Start("down");
    pdBefore = d->settings.GetString("PD");
    ASSERT_TRUE(RunUntil(d->loop, [&] { return d->Visible(d->screen.PanelInternetNotAvail); }));
    EXPECT_FALSE(d->screen.ServicesReady());
    d->screen.CheckInternetStatus();  // still down: the panel comes back
    ASSERT_TRUE(RunUntil(d->loop, [&] { return d->Visible(d->screen.PanelInternetNotAvail); }));
    server_->Restart();
    d->screen.CheckInternetStatus();
    EXPECT_FALSE(d->Visible(d->screen.PanelInternetNotAvail));
    AwaitChoices(*d);
    server_->Stop();
    // Sign-in, reset and sign-up while the server is down: the message, never a hang.
    const User held = d->data.UserData;
    auto started = std::chrono::steady_clock::now();
    d->screen.IF_Signin_Email.text = "down@example.com";
    d->screen.IF_Signin_Password.text = "longenough";
    d->screen.OnClick_SignIn();
    ASSERT_TRUE(d->AwaitSettled());
    EXPECT_EQ(d->ErrorText(), "Something Went Wrong\n Try Again");
    d->HideError();
    d->screen.IF_ForgotpassEmail_Password.text = "down@example.com";
    d->screen.OnClick_ForgotPassword();
    ASSERT_TRUE(d->AwaitSettled());
    EXPECT_EQ(d->ErrorText(), "Something Went Wrong\n Try Again");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(ToJson(d->data.UserData), ToJson(held));
    EXPECT_EQ(d->settings.GetString("PD"), pdBefore);
    // The retry path: the same button once the server is back.
    server_->Restart();
    d->HideError();
    d->screen.OnClick_SignIn();
    ASSERT_TRUE(d->AwaitMainMenu()) << d->ErrorText();
  }
}

TEST_F(AccountsFlowTest, AServerThatNeverAnswersEndsInAFewSecondsNotAHang) {
  // Connections are taken by the kernel's backlog and never answered.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::filesystem::create_directories(dir_ + "/silent");
  DeviceOptions o;
  o.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  o.timeouts = {1, 1};
  Device d(dir_ + "/silent", o);
  auto started = std::chrono::steady_clock::now();
  d.screen.Start();
  ASSERT_TRUE(RunUntil(d.loop, [&] { return d.Visible(d.screen.PanelInternetNotAvail); }, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // The sign-in itself, past the screen's check.
  d.screen.IF_Signin_Email.text = "kim@example.com";
  d.screen.IF_Signin_Password.text = "longenough";
  started = std::chrono::steady_clock::now();
  d.screen.OnClick_SignIn();
  ASSERT_TRUE(RunUntil(d.loop, [&] { return !d.ErrorText().empty(); }, 10));
  EXPECT_EQ(d.ErrorText(), "Something Went Wrong\n Try Again");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_FALSE(d.Visible(d.screen.PanelProcessing));
  ::close(listener);
}

TEST_F(AccountsFlowTest, DeleteKeyStopsEveryAutomaticSignIn) {
  { auto d = SignedUp("maker", "del@example.com"); }
  std::filesystem::create_directories(dir_ + "/maker");
  DeviceOptions o;
  o.url = server_->Url();
  o.deleteKey = true;
  Device d(dir_ + "/maker", o);
  ASSERT_EQ(d.settings.GetInt("LoginType", -1), 1);
  d.screen.Start();
  AwaitChoices(d);
  d.loop.RunUntilIdle(d.loop.Now() + 3);
  EXPECT_TRUE(d.scenes.empty());
  EXPECT_FALSE(d.settings.HasKey("LoginType"));
  EXPECT_EQ(d.credentials.Get("email"), "del@example.com") << "only the login kind goes";
}

// A service that signs anyone in and answers record reads with what the test says.
class OddService final : public server::http::HttpService {
 public:
  explicit OddService(std::string record) : record_(std::move(record)) {}
  bool Handles(std::string_view) const override { return true; }
  void Handle(const server::http::Request& request, server::http::Responder respond) override {
    server::http::Response r;
    if (request.path == "/auth/signin") {
      r.body = json{{"uid", "u1"}, {"email", "odd@example.com"}, {"displayName", "Odd"},
                    {"accessToken", "a"}, {"expiresIn", 900}, {"refreshToken", "r"}}.dump();
    } else if (request.method == "GET" && request.path == "/db/users/u1") {
      r.body = record_;
    } else {
      r.body = "null";
    }
    respond(std::move(r));
  }

 private:
  std::string record_;
};

TEST_F(AccountsFlowTest, ARecordAnswerThatIsNotARecordIsRefusedAndChangesNothing) {
  for (const char* answer : {"[1,2,3]", "<html>502 Bad Gateway</html>", R"({"Coins":"lots"})"}) {
    server::http::Server stub(server::http::ServerOptions{});
    stub.AddService(std::make_shared<OddService>(answer));
    ASSERT_TRUE(stub.Start());
    std::filesystem::create_directories(dir_ + "/odd");
    DeviceOptions o;
    o.url = "http://127.0.0.1:" + std::to_string(stub.Port());
    testing::LogCapture log;
    auto d = std::make_unique<Device>(dir_ + "/odd", o);
    d->settings.SetInt("LoginType", 1);
    d->credentials.Set("email", "odd@example.com");
    d->credentials.Set("password", "longenough");
    d->data.UserData.Coins = 4242;
    d->screen.Start();
    const std::string held = ToJson(d->data.UserData);
    ASSERT_TRUE(RunUntil(d->loop, [&] { return d->Visible(d->screen.PanelError); })) << answer;
    EXPECT_EQ(d->ErrorText(), "Something Went Wrong\n Try Again") << answer;
    EXPECT_FALSE(d->Visible(d->screen.PanelLoading)) << "the form is back for a retry";
    EXPECT_EQ(ToJson(d->data.UserData), held) << answer;
    EXPECT_TRUE(d->scenes.empty());
    EXPECT_TRUE(log.Contains("user record refused") || log.Contains("database GET failed"))
        << answer;
  }
}

}  // namespace
}  // namespace accounts
