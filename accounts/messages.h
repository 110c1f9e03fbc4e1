// Every message the sign-in screen puts up, in English and in Hindi (the legacy Devanagari
// font encoding, kept character for character).
#pragma once

#include <string_view>

#include "platform/cloud/auth.h"

namespace accounts {

enum class Message {
  kPasswordsDiffer,
  kNameTooShort,
  kUserCreationFailed,
  kUserSignInFailed,
  kEnterProperEmail,
  kResetFailed,
  kAccountNotExist,
  kEmailInUse,
  kInvalidEmail,
  kInvalidEmailOrPassword,
  kUserNotFound,
  kWeakPassword,
  kEnterEmail,
  kEnterPassword,
  kSomethingWentWrong,
  kGoogleNotAvailable,
};

// language 0 English, any other value Hindi.
std::string_view Text(Message message, int language);

// The message of a sign-in service error kind.
Message ErrorMessage(platform::cloud::AuthError error);

}  // namespace accounts
