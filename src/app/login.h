// Who is logged in: the login cookies, the login form, password changes and the
// administrator state of one request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_sets.h"
#include "app/passwords.h"
#include "app/secret.h"

namespace nimbex {

class CgiEnvironment;
class DatabaseSet;
class ParameterList;
class PersistentItem;
class Response;

// Seconds the informational "User" cookie is kept: 5 days.
inline constexpr int64_t kUserCookieLifetime = 432000;
// Login and administrator tokens older than this are refused: 30 days. Their cookies end
// with the browser anyway; this bounds a token that was copied out of one.
inline constexpr int64_t kLoginTokenMaxAge = 30 * 86400;

// The field of the own-password form that carries the password being replaced.
inline constexpr std::string_view kCurrentPasswordField = "CurrentPassword";

// What the login needs of the running request.
struct LoginContext {
  const std::string& base_directory;
  ParameterList& parameters;
  const bool& is_post;        // the request's method, set once the request is decoded
  const CgiEnvironment& env;  // the request's cookies
  Response& response;
  DatabaseSet& databases;
  int64_t now;  // the request's time, seconds since 1970
  // Runs a module's command handler for the request (a module's on_login).
  std::function<void(CommandHandler handler)> run_handler;
};

class Login {
 public:
  // Administrator states.
  static constexpr int kUndecided = -1;
  static constexpr int kNotAdmin = 0;
  static constexpr int kAdmin = 1;
  static constexpr int kNoAdminPassword = 2;

  explicit Login(LoginContext context) : c_(std::move(context)) {}

  // The login phase of a request: the cookie, then the form named by "_System".
  void EstablishLogin();

  PersistentItem* current_user() const { return current_user_; }
  // Lets go of the user's record before the main database closes for a long wait; the
  // user stays logged in (the same id) and is looked up again by ReacquireUser.
  void ReleaseUser() { current_user_ = nullptr; }
  // Finds the released user again, opening the main database; the user is gone (nobody is
  // logged in) when the record was deleted meanwhile.
  void ReacquireUser();
  int32_t current_user_id() const;

  // 0, 1 or 2; decided on the first question, then fixed for the request.
  int AdminStateNow();
  // Sets the administrator password; false when the placeholders left it unchanged.
  // Throws as the password entry does and "ErrorFile" when data/admin cannot be written.
  bool SetAdminPassword(std::string_view password, std::string_view retype);

  // Writes the "User" and "Login" cookies for the current user. Throws "ErrorFail" when
  // no token can be made.
  void WriteLoginCookies();
  // Writes the "Admin" cookie: a token over the administrator digest, or an empty value
  // when the password is empty.
  void WriteAdminCookie(std::string_view password);

 private:
  void RestoreFromCookie();
  void ChangePassword();
  void LoginForm();
  void OpenLoginModulesForWriting();
  void RunLoginCommands();
  void AdminLogin();
  // Looks the user up and checks the password; sets or clears the current user.
  void LookUpAndVerify(int32_t id, std::string_view password);
  // Runs one password check of the account in turn with every other process's checks of
  // it, after the delay its earlier failures cost, and counts the outcome.
  bool ThrottledCheck(std::string_view account, const std::function<bool()>& check);
  std::string DataDirectory() const;
  void SetCurrentUser(PersistentItem* user);
  PersistentItem* FindUser(int32_t id);
  // A token in the cookie text encoding; throws "ErrorFail" when none can be made.
  std::string EncodedToken(int32_t subject, std::string_view digest);
  // The subject of a valid cookie token for the digest that `digest_of` gives it.
  std::optional<int32_t> CookieSubject(
      std::string_view cookie_name,
      const std::function<std::optional<std::string>(int32_t)>& digest_of);
  // The administrator's stored password and generation, read on first use.
  const AdminRecord& Admin();
  // Ends every administrator token issued so far. Throws "ErrorFile" when data/admin
  // cannot be written.
  void AdvanceAdminGeneration();
  const Secret* GetSecret();

  LoginContext c_;
  PersistentItem* current_user_ = nullptr;
  int admin_state_ = kUndecided;
  bool admin_loaded_ = false;
  AdminRecord admin_;
  bool secret_loaded_ = false;
  std::optional<Secret> secret_;
};

}  // namespace nimbex
