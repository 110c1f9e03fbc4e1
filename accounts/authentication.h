// The sign-in screen's logic (the first scene): checks that the device is online and the
// services answer, signs in automatically by the stored login kind, or lets the person create
// an e-mail account, sign in with e-mail and password, with a Google account or as a guest;
// sends password-reset mail and switches the language. Its panels and fields are views that
// the desktop draws; every path that succeeds ends with the record loaded and the main menu.
#pragma once

#include <string>
#include <string_view>

#include "accounts/messages.h"
#include "accounts/user_database.h"
#include "platform/cloud/auth.h"
#include "platform/cloud/database.h"
#include "platform/credential_store.h"
#include "platform/google_signin.h"
#include "platform/loop.h"
#include "platform/settings.h"
#include "platform/views.h"

namespace accounts {

// Device settings and credential entries of the screen.
inline constexpr char kLoginTypeKey[] = "LoginType";
inline constexpr char kLanguageIndexKey[] = "LanguageIndex";
inline constexpr char kEmailEntry[] = "email";
inline constexpr char kPasswordEntry[] = "password";
inline constexpr std::size_t kMinNameLength = 4;
inline constexpr double kSignInAfterSignUpSeconds = 1.0;
// The sign-in and database clients of the game: a service that is down or does not answer
// ends a call within seconds, with the message and the form to try again.
inline constexpr platform::cloud::HttpTimeouts kServiceTimeouts{3, 10};

// Characters (not bytes) of UTF-8 text.
std::size_t CharacterCount(std::string_view text);

// A text field of the form: the view the desktop draws and the text typed into it.
struct InputField {
  platform::ViewId View = platform::kNoView;
  std::string text;
};

struct Toggle {
  platform::ViewId View = platform::kNoView;
  bool isOn = true;
};

class Authentication {
 public:
  struct Services {
    platform::Loop& loop;
    platform::Views& views;
    platform::DeviceSettings& settings;
    platform::CredentialStore& credentials;
    UserDatabase& database;
    GameDataManagerMP& data;
    platform::cloud::AuthClient& auth;  // the sign-in service instance
    platform::cloud::Database& db;
    platform::GoogleAccountFacility* google = nullptr;  // none: Google sign-in not available
    std::function<bool()> isOnline;                      // the network reachability query
  };
  struct Options {
    bool DeleteKey = false;   // remove the stored login kind at every start
    std::string webClientId;  // the OAuth client id ID tokens are asked for
  };

  Authentication(Services services, Options options);
  ~Authentication();
  Authentication(const Authentication&) = delete;
  Authentication& operator=(const Authentication&) = delete;

  // The start of the screen.
  void Start();

  // Bound to the screen.
  void SignUp();
  void OnClick_SignIn();
  void OnGoogleSignIn();
  void onClick_SignUpAsGuest();
  void OnClick_ForgotPassword();
  void CheckInternetStatus();
  void onClick_ChangeLanguage(int index);

  // The steps of the flows.
  void SignIn(const std::string& email, const std::string& password);
  void OnSignInSilently();
  void OnAuthenticationFinished(const platform::GoogleSignInResult& result, bool silent);
  void SignInWithGoogleCredential(const std::string& idToken);
  void CheckServiceDependencies();
  void InitializeServices();
  void CheckForAutoLogin();
  void SignInWithGuest();
  void SaveLoginDataOnSignIn(const std::string& email, const std::string& password,
                             LogInTypes loginKind);
  void SendResetPassword(const std::string& email);
  Message GetErrorMessage(platform::cloud::AuthError error) const { return ErrorMessage(error); }
  void ShowError(Message message);
  void ShowError(std::string_view text);

  InputField IF_SignUp_Email, IF_SignUp_Name, IF_SignUp_Password, IF_SignUp_cPassword;
  InputField IF_Signin_Email, IF_Signin_Password;
  InputField IF_ForgotpassEmail_Password;
  platform::ViewId PanelLoading = platform::kNoView, PanelProcessing = platform::kNoView,
                   PanelInternetNotAvail = platform::kNoView, PanelError = platform::kNoView,
                   TxtErrorMsg = platform::kNoView, PanelAlert = platform::kNoView;
  platform::ViewId BtnEnglish = platform::kNoView, BtnHindi = platform::kNoView;
  Toggle T_RememberMe;
  bool DeleteKey = false;
  std::string webClientId;
  int LanguageIndex = 0;
  // The scene's language switch, run after the index is stored.
  std::function<void(int)> OnLanguageChanged;

  bool ServicesReady() const { return servicesReady_; }
  // The Google facility, when it is made after the screen (it posts into the same loop).
  void UseGoogle(platform::GoogleAccountFacility* google) { s_.google = google; }

 private:
  void Show(platform::ViewId view, bool shown) { views_.SetActive(view, shown); }
  void SetField(InputField& field, const std::string& text);
  void StoreLoginType(LogInTypes kind);
  void ShowErrors(const platform::cloud::AuthResult& result);
  void UserLoadFailed();

  Services s_;
  platform::Views& views_;
  platform::Loop::FrameId frame_ = 0;
  bool servicesReady_ = false;
  bool checking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace accounts
