#include "accounts/authentication.h"

#include "platform/log.h"

namespace accounts {

using platform::GoogleSignInResult;
using platform::cloud::AuthResult;

std::size_t CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;  // continuation bytes are not characters
  return n;
}

Authentication::Authentication(Services services, Options options)
    : DeleteKey(options.DeleteKey),
      webClientId(std::move(options.webClientId)),
      s_(std::move(services)),
      views_(s_.views) {
  auto canvas = [this](std::string_view name, platform::ViewId parent = platform::kNoView) {
    return views_.Create(name, parent, platform::Space::kCanvas);
  };
  IF_SignUp_Email.View = canvas("IF_SignUp_Email");
  IF_SignUp_Name.View = canvas("IF_SignUp_Name");
  IF_SignUp_Password.View = canvas("IF_SignUp_Password");
  IF_SignUp_cPassword.View = canvas("IF_SignUp_cPassword");
  IF_Signin_Email.View = canvas("IF_Signin_Email");
  IF_Signin_Password.View = canvas("IF_Signin_Password");
  IF_ForgotpassEmail_Password.View = canvas("IF_ForgotpassEmail_Password");
  BtnEnglish = canvas("BtnEnglish");
  BtnHindi = canvas("BtnHindi");
  T_RememberMe.View = canvas("T_RememberMe");
  // Panels last, so they lie over the form.
  PanelError = canvas("PanelError");
  TxtErrorMsg = canvas("TxtErrorMsg", PanelError);
  PanelAlert = canvas("PanelAlert");
  PanelProcessing = canvas("PanelProcessing");
  PanelLoading = canvas("PanelLoading");
  PanelInternetNotAvail = canvas("PanelInternetNotAvail");
  for (platform::ViewId panel :
       {PanelError, PanelAlert, PanelProcessing, PanelLoading, PanelInternetNotAvail}) {
    Show(panel, false);
  }
  s_.database.hooks.OnUserLoadFailed = [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) UserLoadFailed();
  };
}

Authentication::~Authentication() {
  *alive_ = false;
  if (frame_ != 0) s_.loop.RemoveFrame(frame_);
  s_.database.hooks.OnUserLoadFailed = nullptr;
}

void Authentication::Start() {
  if (DeleteKey) {
    s_.settings.DeleteKey(kLoginTypeKey);
    s_.settings.Save();
  }
  if (s_.google != nullptr) s_.google->Configure(webClientId);
  Show(PanelLoading, true);
  LanguageIndex = s_.settings.GetInt(kLanguageIndexKey, 0);
  if (!s_.isOnline()) {
    Show(PanelInternetNotAvail, true);
  } else {
    CheckServiceDependencies();
    views_.SetInteractable(LanguageIndex == 0 ? BtnEnglish : BtnHindi, false);
  }
  if (!s_.settings.HasKey(kGuestRecordKey)) {
    s_.data.UserData.UserName = s_.database.MakeGuestName();
    s_.settings.SetString(kGuestRecordKey, ToJson(s_.data.UserData, EmptyText::kNull));
    s_.settings.Save();
  }
  frame_ = s_.loop.OnFrame([this](double) {
    if (!s_.isOnline()) Show(PanelInternetNotAvail, true);
  });
}

void Authentication::CheckServiceDependencies() {
  if (checking_) return;
  checking_ = true;
  s_.db.Ping([this, alive = std::weak_ptr<bool>(alive_)](bool ok) {
    if (!alive.lock()) return;
    checking_ = false;
    if (!ok) {
      Show(PanelInternetNotAvail, true);
      return;
    }
    // Once the services are up a later check (after the network came back) only confirms.
    if (!servicesReady_) InitializeServices();
  });
}

void Authentication::InitializeServices() {
  servicesReady_ = true;
  s_.database.SetDBReferences(s_.db);
  CheckForAutoLogin();
}

void Authentication::CheckInternetStatus() {
  if (!s_.isOnline()) return;
  Show(PanelInternetNotAvail, false);
  CheckServiceDependencies();
}

void Authentication::CheckForAutoLogin() {
  if (!s_.settings.HasKey(kLoginTypeKey)) {
    Show(PanelLoading, false);
    return;
  }
  switch (s_.settings.GetInt(kLoginTypeKey, -1)) {
    case static_cast<int>(LogInTypes::Guest):
      SignInWithGuest();
      break;
    case static_cast<int>(LogInTypes::Email):
      SignIn(s_.credentials.Get(kEmailEntry), s_.credentials.Get(kPasswordEntry));
      break;
    case static_cast<int>(LogInTypes::Google):
      OnSignInSilently();
      break;
    default:
      // Not a kind this game knows: the person chooses.
      platform::LogWarn("stored login kind not known; showing the choices");
      Show(PanelLoading, false);
  }
}

void Authentication::SignInWithGuest() {
  s_.database.LogInType = LogInTypes::Guest;
  s_.database.ReadUserInDatabase(std::string());
}

void Authentication::onClick_SignUpAsGuest() {
  Show(PanelLoading, true);
  s_.database.LogInType = LogInTypes::Guest;
  StoreLoginType(LogInTypes::Guest);
  s_.database.ReadUserInDatabase(std::string());
}

void Authentication::SignUp() {
  Show(PanelProcessing, true);
  if (IF_SignUp_Password.text != IF_SignUp_cPassword.text) {
    ShowError(Message::kPasswordsDiffer);
    Show(PanelProcessing, false);
    return;
  }
  if (CharacterCount(IF_SignUp_Name.text) < kMinNameLength) {
    ShowError(Message::kNameTooShort);
    Show(PanelProcessing, false);
    return;
  }
  const std::string email = IF_SignUp_Email.text;
  const std::string password = IF_SignUp_Password.text;
  const std::string name = IF_SignUp_Name.text;
  s_.auth.CreateUserWithEmailAndPassword(
      email, password,
      [this, alive = std::weak_ptr<bool>(alive_), email, password, name](const AuthResult& r) {
        if (!alive.lock()) return;
        if (r.Cancelled) {
          Show(PanelProcessing, false);
          ShowError(Message::kUserCreationFailed);
          return;
        }
        if (!r.Succeeded) {
          ShowErrors(r);
          Show(PanelProcessing, false);
          return;
        }
        Show(PanelLoading, true);
        const auto& user = s_.auth.CurrentUser();
        s_.database.PlayerID = user.UserId;
        s_.database.PlayerEmail = user.Email;
        s_.database.PlayerName = name;
        // The held record as it is (a guest's progress, say) becomes the account's.
        s_.data.UserData.UserID = user.UserId;
        s_.data.UserData.Email = user.Email;
        s_.data.UserData.UserName = name;
        SaveLoginDataOnSignIn(email, password, LogInTypes::Email);
        s_.database.CreateEmailUserInDatabase();
        SetField(IF_Signin_Email, email);
        SetField(IF_Signin_Password, password);
        s_.loop.Invoke(kSignInAfterSignUpSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) OnClick_SignIn();
        });
      });
}

void Authentication::OnClick_SignIn() {
  Show(PanelProcessing, true);
  SignIn(IF_Signin_Email.text, IF_Signin_Password.text);
}

void Authentication::SignIn(const std::string& email, const std::string& password) {
  s_.auth.SignInWithEmailAndPassword(
      email, password,
      [this, alive = std::weak_ptr<bool>(alive_), email, password](const AuthResult& r) {
        if (!alive.lock()) return;
        if (r.Cancelled) {
          Show(PanelProcessing, false);
          ShowError(Message::kUserSignInFailed);
          return;
        }
        if (!r.Succeeded) {
          ShowErrors(r);
          Show(PanelProcessing, false);
          Show(PanelLoading, false);
          return;
        }
        Show(PanelLoading, true);
        SaveLoginDataOnSignIn(email, password, LogInTypes::Email);
        const auto& user = s_.auth.CurrentUser();
        s_.database.PlayerID = user.UserId;
        s_.database.PlayerEmail = user.Email;
        s_.database.PlayerName = user.DisplayName;
        s_.database.ReadUserInDatabase(user.UserId);
      });
}

void Authentication::SaveLoginDataOnSignIn(const std::string& email, const std::string& password,
                                           LogInTypes loginKind) {
  if (T_RememberMe.isOn) StoreLoginType(loginKind);
  s_.credentials.Set(kEmailEntry, email);
  s_.credentials.Set(kPasswordEntry, password);
  s_.database.LogInType = LogInTypes::Email;
}

void Authentication::OnGoogleSignIn() {
  if (s_.google == nullptr || !s_.google->Available()) {
    ShowError(Message::kGoogleNotAvailable);
    return;
  }
  s_.google->Configure(webClientId);
  s_.google->SignIn([this, alive = std::weak_ptr<bool>(alive_)](const GoogleSignInResult& r) {
    if (alive.lock()) OnAuthenticationFinished(r, false);
  });
}

void Authentication::OnSignInSilently() {
  Show(PanelProcessing, true);
  if (s_.google == nullptr || !s_.google->Available()) {
    OnAuthenticationFinished(GoogleSignInResult{GoogleSignInResult::Status::kFailed, {},
                                                "Google sign-in is not configured"},
                             true);
    return;
  }
  s_.google->Configure(webClientId);
  s_.google->SignInSilently([this, alive = std::weak_ptr<bool>(alive_)](const GoogleSignInResult& r) {
    if (alive.lock()) OnAuthenticationFinished(r, true);
  });
}

void Authentication::OnAuthenticationFinished(const GoogleSignInResult& result, bool silent) {
  if (result.status != GoogleSignInResult::Status::kSucceeded) {
    platform::LogWarn("Google sign-in " +
                      std::string(result.status == GoogleSignInResult::Status::kCancelled
                                      ? "cancelled"
                                      : "failed") +
                      (result.Error.empty() ? "" : ": " + result.Error));
    Show(PanelProcessing, false);
    // An automatic sign-in that cannot finish leaves the choices, not an endless wait.
    if (silent) Show(PanelLoading, false);
    return;
  }
  Show(PanelLoading, true);
  SignInWithGoogleCredential(result.IdToken);
  Show(PanelProcessing, false);
}

void Authentication::SignInWithGoogleCredential(const std::string& idToken) {
  s_.auth.SignInWithGoogleIdToken(idToken, [this, alive = std::weak_ptr<bool>(alive_)](
                                               const AuthResult& r) {
    if (!alive.lock()) return;
    if (!r.Succeeded) {
      platform::LogWarn(r.Cancelled ? "Google credential sign-in cancelled"
                                    : "Google credential refused by the sign-in service");
      // The form comes back with the reason, so the person can try again or choose another way.
      Show(PanelLoading, false);
      if (!r.Cancelled) ShowErrors(r);
      return;
    }
    const auto& user = s_.auth.CurrentUser();
    User fresh;
    fresh.UserName = user.DisplayName.empty() ? fresh.UserName : user.DisplayName;
    fresh.Email = user.Email;
    s_.data.UserData = fresh;
    s_.database.PlayerID = user.UserId;
    s_.database.PlayerEmail = user.Email;
    s_.database.PlayerName = fresh.UserName;
    s_.database.LogInType = LogInTypes::Google;
    StoreLoginType(LogInTypes::Google);
    s_.database.CheckUserInDatabase(user.UserId);
  });
}

void Authentication::OnClick_ForgotPassword() {
  const std::string email = IF_ForgotpassEmail_Password.text;
  if (email.empty()) {
    ShowError(Message::kEnterProperEmail);
    return;
  }
  Show(PanelProcessing, true);
  SendResetPassword(email);
}

void Authentication::SendResetPassword(const std::string& email) {
  s_.auth.SendPasswordResetEmail(email, [this, alive = std::weak_ptr<bool>(alive_)](
                                            const AuthResult& r) {
    if (!alive.lock()) return;
    if (r.Cancelled) {
      Show(PanelProcessing, false);
      ShowError(Message::kResetFailed);
    } else if (!r.Succeeded) {
      ShowErrors(r);
    } else {
      Show(PanelAlert, true);
    }
    Show(PanelProcessing, false);
  });
}

void Authentication::onClick_ChangeLanguage(int index) {
  views_.SetInteractable(BtnEnglish, index != 0);
  views_.SetInteractable(BtnHindi, index != 1);
  s_.settings.SetInt(kLanguageIndexKey, index);
  s_.settings.Save();
  LanguageIndex = index;
  if (OnLanguageChanged) OnLanguageChanged(index);
}

void Authentication::ShowError(Message message) { ShowError(Text(message, LanguageIndex)); }

void Authentication::ShowError(std::string_view text) {
  views_.SetText(TxtErrorMsg, text);
  Show(PanelError, true);
}

void Authentication::ShowErrors(const AuthResult& result) {
  if (result.Errors.empty()) ShowError(Message::kSomethingWentWrong);
  for (platform::cloud::AuthError e : result.Errors) ShowError(GetErrorMessage(e));
}

void Authentication::SetField(InputField& field, const std::string& text) {
  field.text = text;
  views_.SetText(field.View, text);
}

void Authentication::StoreLoginType(LogInTypes kind) {
  s_.settings.SetInt(kLoginTypeKey, static_cast<int>(kind));
  s_.settings.Save();
}

void Authentication::UserLoadFailed() {
  // The record could not be read (the service is down, or its answer was not a record): the
  // reason, and the form to try again; the held and the stored record are as they were.
  Show(PanelProcessing, false);
  Show(PanelLoading, false);
  ShowError(Message::kSomethingWentWrong);
}

}  // namespace accounts
