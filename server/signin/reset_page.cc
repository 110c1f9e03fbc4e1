#include "server/signin/reset_page.h"

namespace server::signin {
namespace {

// Leaves the body and html elements open; ResetHtml appends the closing tags after the chosen
// section.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Dorir29 password reset</title>
<style>
body { font-family: sans-serif; max-width: 26em; margin: 3em auto; padding: 0 1em; }
label { display: block; margin-top: 1em; }
input { width: 100%; padding: .4em; box-sizing: border-box; }
button { margin-top: 1.5em; padding: .5em 1.5em; }
.message { color: #a00; }
</style>
</head>
<body>
<h1>Dorir29</h1>
)";

}  // namespace

// Both quote characters are replaced too, so the result also fits inside a quoted attribute such
// as the hidden token field. Working one input character at a time means the & of an added entity
// is not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> ParseForm(std::string_view body) {
  return platform::ParseUrlForm(body);
}

http::Response ResetHtml(int status, ResetPageKind kind, const std::string& token,
                         const std::string& message) {
  std::string html = kHead;
  switch (kind) {
    case ResetPageKind::kForm:
      html += "<h2>Choose a new password</h2>\n";
      if (!message.empty()) {
        html += "<p class=\"message\" id=\"message\">" + HtmlEscape(message) + "</p>\n";
      }
      html +=
          "<form method=\"post\" action=\"/auth/reset\">\n"
          "<input type=\"hidden\" name=\"token\" value=\"" +
          HtmlEscape(token) +
          "\">\n"
          "<label for=\"password\">New password</label>\n"
          "<input type=\"password\" id=\"password\" name=\"password\" "
          "autocomplete=\"new-password\" required>\n"
          "<label for=\"confirm\">Repeat the new password</label>\n"
          "<input type=\"password\" id=\"confirm\" name=\"confirm\" "
          "autocomplete=\"new-password\" required>\n"
          "<button type=\"submit\" id=\"submit\">Set password</button>\n"
          "</form>\n";
      break;
    case ResetPageKind::kDone:
      html +=
          "<h2 id=\"done\">Password changed</h2>\n<p>You can now sign in with your new "
          "password.</p>\n";
      break;
    case ResetPageKind::kInvalid:
      html +=
          "<h2 id=\"invalid\">Link not valid</h2>\n<p>This reset link is wrong, used or older "
          "than an hour. Ask for a new one in the game.</p>\n";
      break;
    case ResetPageKind::kFailed:
      html += "<h2 id=\"failed\">Something went wrong</h2>\n<p>Please try again later.</p>\n";
      break;
  }
  html += "</body>\n</html>\n";
  http::Response r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(html);
  // The content policy allows just what the page uses: the inline style block in kHead and a form
  // post back to the same origin. Adding a script, image or outside stylesheet means widening it
  // here, or the browser will block it.
  r.headers = {
      {"Cache-Control", "no-store"},
      // The token is in the address: never send it on to another site.
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors "
       "'none'"},
      {"X-Content-Type-Options", "nosniff"},
  };
  return r;
}

}  // namespace server::signin
