#include "accounts/messages.h"

namespace accounts {

std::string_view Text(Message message, int language) {
  const bool en = language == 0;
  switch (message) {
    case Message::kPasswordsDiffer:
      return en ? "Password And Confirm Password Is Not Same"
                : "pasv@R AOr puiœ pasv@R sman nhI' hW";
    case Message::kNameTooShort:
      return en ? "Nick Name Is Too Short" : "nam bhot ^o$a hW";
    case Message::kUserCreationFailed:
      return en ? "User Creation Failed \n Something Went Wrong\n Try Again"
                : "£pyogktaR inmaR, ivfl \n ku^ glt ho gya \n pun p[yas kre'";
    case Message::kUserSignInFailed:
      return en ? "User Sign In Failed \n Something Went Wrong\n Try Again"
                : "£pyogktaR sašn En ivfl \n ku^ glt ho gya \n pun p[yas kre'";
    case Message::kEnterProperEmail:
      return en ? "Enter Proper Email Address" : "£ict šRmel djR kre";
    case Message::kResetFailed:
      return en ? "Something Went Wrong\n Try Again!" : "ku^ glt ho gya \n pun p[yas kre'";
    case Message::kAccountNotExist:
      return en ? "Account Not Exist" : "%ata mOjUd nhI hW";
    case Message::kEmailInUse:
      return en ? "Email Already In Use" : "šRmel phele se hI šStemal me' hW";
    case Message::kInvalidEmail:
      return en ? "Invalid Email" : "AmaNy šRmel";
    case Message::kInvalidEmailOrPassword:
      return en ? "Invalid Email or Password" : "AmaNy šRmel ya pasv@R";
    case Message::kUserNotFound:
      return en ? "User Not Found" : "£pyogktaR nhI' imla";
    case Message::kWeakPassword:
      return en ? "Password Is Too Weak Or Empty" : "pasv@R bhut kmjor ya %alI hW";
    case Message::kEnterEmail:
      return en ? "Enter Email Address" : "šRmel djR kre";
    case Message::kEnterPassword:
      return en ? "Enter Your Password" : "Apna pasv@R @ale'";
    case Message::kSomethingWentWrong:
      return en ? "Something Went Wrong\n Try Again" : "ku^ glt ho gya \n pun p[yas kre'";
    case Message::kGoogleNotAvailable:
      // Composed in the same encoding from the letters the other messages use.
      return en ? "Google Sign In Is Not Available" : "gUgl sašn En calU nhI' hW";
  }
  return {};
}

Message ErrorMessage(platform::cloud::AuthError error) {
  using platform::cloud::AuthError;
  switch (error) {
    case AuthError::kAccountExistsWithDifferentCredential:
      return Message::kAccountNotExist;
    case AuthError::kEmailAlreadyInUse:
      return Message::kEmailInUse;
    case AuthError::kInvalidEmail:
      return Message::kInvalidEmail;
    case AuthError::kWrongPassword:
      return Message::kInvalidEmailOrPassword;
    case AuthError::kUserNotFound:
      return Message::kUserNotFound;
    case AuthError::kWeakPassword:
      return Message::kWeakPassword;
    case AuthError::kMissingEmail:
      return Message::kEnterEmail;
    case AuthError::kMissingPassword:
      return Message::kEnterPassword;
    case AuthError::kOther:
      break;
  }
  return Message::kSomethingWentWrong;
}

}  // namespace accounts
