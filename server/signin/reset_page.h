// The password-reset page: plain HTML with one form, no scripts, so it works in any browser.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/url_form.h"
#include "server/http/service.h"

namespace server::signin {

enum class ResetPageKind { kForm, kDone, kInvalid, kFailed };

// `message` is shown above the form (escaped here).
http::Response ResetHtml(int status, ResetPageKind kind, const std::string& token,
                         const std::string& message);

std::string HtmlEscape(std::string_view text);
// application/x-www-form-urlencoded into name -> value; later duplicates win.
std::map<std::string, std::string> ParseForm(std::string_view body);
using platform::UrlDecode;

}  // namespace server::signin
