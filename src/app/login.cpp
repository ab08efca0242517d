// The login phase: restoring the login from its cookie, the login and password forms, the
// administrator login and the cookies they write.
#include "app/login.h"

#include <array>
#include <vector>

#include "app/cookie_codec.h"
#include "app/login_throttle.h"
#include "app/login_token.h"
#include "app/module_table.h"
#include "app/passwords.h"
#include "app/request.h"
#include "app/response.h"
#include "app/user_mails.h"
#include "base/error_key.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "crypto/random_bytes.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/database_set.h"

namespace nimbex {
namespace {

// What a login token is bound to besides its subject: the login generation and the stored
// password. A logout or a password change alters one of them, and every older token fails.
std::string TokenBinding(int32_t generation, std::string_view stored) {
  return std::to_string(generation) + ":" + std::string(stored);
}

// The throttle file of a user's account, and of the administrator's. Ids share 1024 files,
// so that guesses at made-up ids cannot fill the disk with files.
constexpr uint32_t kUserThrottleFiles = 1024;
std::string UserAccount(int32_t id) {
  return "user-" + std::to_string(static_cast<uint32_t>(id) % kUserThrottleFiles);
}
constexpr std::string_view kAdminAccount = "admin";
// Logins by mail address are counted per address (before the lookup, which would hold the
// database during the wait), in files of their own.
std::string MailAccount(std::string_view mail) {
  uint32_t hash = 2166136261u;  // FNV-1a: the same address gives the same file every run
  for (char c : MailKey(mail)) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return "mail-" + std::to_string(hash % kUserThrottleFiles);
}

// A parameter's value as text; a missing one is "".
std::string ParameterText(const ParameterList& params, std::string_view name) {
  const Parameter* p = params.Find(name);
  return p != nullptr ? p->value.ToText() : std::string();
}

// The forms "_System" names. "Password" needs the main database writable before the
// cookie's user is looked up, which opens it. A form that changes state runs only on a
// POST: a link cannot change a password, and a password never travels in a URL.
struct SystemForm {
  std::string_view name;
  bool main_read_write;
  bool post_only;
  void (Login::*run)();
};

}  // namespace

int32_t Login::current_user_id() const {
  return current_user_ != nullptr ? current_user_->Id() : 0;
}

void Login::EstablishLogin() {
  static constexpr std::array<SystemForm, 3> kForms = {{
      {"Password", true, true, &Login::ChangePassword},
      {"Login", false, false, &Login::LoginForm},
      {"Admin", false, true, &Login::AdminLogin},
  }};
  const Parameter* form = c_.parameters.Find("_System");
  const SystemForm* chosen = nullptr;
  if (form != nullptr) {
    std::string name = form->value.ToText();
    for (const SystemForm& f : kForms) {
      if (EqualsNoCase(f.name, name)) chosen = &f;
    }
  }
  if (chosen != nullptr && chosen->post_only && !c_.is_post) chosen = nullptr;
  if (chosen != nullptr && chosen->main_read_write)
    c_.databases.set_main_mode(RequestedMode::kReadWrite);
  RestoreFromCookie();
  if (chosen != nullptr) (this->*chosen->run)();
}

void Login::SetCurrentUser(PersistentItem* user) {
  current_user_ = user;
  c_.databases.set_user_id(user != nullptr ? user->Id() : 0);
}

void Login::ReacquireUser() {
  if (current_user_ == nullptr) SetCurrentUser(FindUser(c_.databases.user_id()));
}

PersistentItem* Login::FindUser(int32_t id) {
  if (id <= 0) return nullptr;
  Database* main = c_.databases.Main();
  if (main == nullptr) return nullptr;
  PersistentItem* users = main->GetObject("Users");
  ListInterface* list = users != nullptr ? users->As<ListInterface>() : nullptr;
  if (list == nullptr) return nullptr;
  PersistentItem* user = list->Get(id);
  return user != nullptr && user->As(kKindObject) != nullptr ? user : nullptr;
}

const Secret* Login::GetSecret() {
  if (!secret_loaded_) {
    secret_loaded_ = true;
    secret_ = LoadOrCreateSecret(DataDirectory());
  }
  return secret_ ? &*secret_ : nullptr;
}

std::optional<int32_t> Login::CookieSubject(
    std::string_view cookie_name,
    const std::function<std::optional<std::string>(int32_t)>& digest_of) {
  std::optional<std::string> cookie = FindCookie(c_.env, cookie_name);
  if (!cookie || cookie->empty()) return std::nullopt;
  // The check sum of the text encoding turns most damaged cookies away before any hashing.
  std::optional<std::string> text = DecodeCookieText(*cookie);
  if (!text) return std::nullopt;
  std::optional<LoginToken> token = ParseLoginToken(*text);
  if (!token) return std::nullopt;
  const Secret* secret = GetSecret();
  if (secret == nullptr) return std::nullopt;
  std::optional<std::string> digest = digest_of(token->subject);
  if (!digest) return std::nullopt;
  if (!VerifyLoginToken(*secret, *token, *digest, c_.now, kLoginTokenMaxAge)) return std::nullopt;
  return token->subject;
}

void Login::RestoreFromCookie() {
  if (current_user_ != nullptr) return;
  PersistentItem* found = nullptr;
  std::optional<int32_t> id =
      CookieSubject("Login", [&](int32_t subject) -> std::optional<std::string> {
        found = FindUser(subject);
        if (found == nullptr) return std::nullopt;
        return TokenBinding(UserGeneration(found), UserDigest(found));
      });
  if (id) SetCurrentUser(found);
}

bool Login::ThrottledCheck(std::string_view account, const std::function<bool()>& check) {
  std::optional<LoginThrottle> throttle =
      LoginThrottle::Acquire(SiteLoginCountDirectory(c_.base_directory), account);
  if (!throttle) return check();
  throttle->WaitOut();
  bool ok = check();
  if (ok) {
    throttle->RecordSuccess();
  } else {
    throttle->RecordFailure();
  }
  return ok;
}

std::string Login::DataDirectory() const { return SiteDataDirectory(c_.base_directory); }

PersistentItem* Login::FindUserByMail(std::string_view mail) {
  Database* main = c_.databases.Main();
  if (main == nullptr) return nullptr;
  std::vector<int32_t> ids = UsersWithMail(*main, mail);
  return ids.size() == 1 ? FindUser(ids.front()) : nullptr;
}

void Login::LookUpAndVerify(int32_t id, std::string_view password) {
  VerifyFound(
      UserAccount(id), [&] { return FindUser(id); }, password);
}

void Login::LookUpByMailAndVerify(std::string_view mail, std::string_view password) {
  VerifyFound(
      MailAccount(mail), [&] { return FindUserByMail(mail); }, password);
}

void Login::VerifyFound(std::string_view account, const std::function<PersistentItem*()>& find,
                        std::string_view password) {
  SetCurrentUser(nullptr);
  PersistentItem* user = nullptr;
  // The user is looked up only once the delay is waited out: a queue of guesses must not
  // hold the database, which the lookup opens for writing.
  bool ok = ThrottledCheck(account, [&] {
    user = find();
    return user != nullptr && VerifyUserPassword(user, password);
  });
  if (!ok) return;
  // A digest of an earlier installation is replaced at its first successful login.
  UpgradeLegacyPassword(user, password);
  SetCurrentUser(user);
}

void Login::LoginForm() {
  ParameterList& params = c_.parameters;
  // A GET may only log out of this browser (its cookies are emptied); logging in and
  // fetching mail change state and wait for a POST.
  if (!c_.is_post && !params.Contains("_Logout")) return;
  if (params.Contains("_Login")) {
    if (params.Contains("Change") || params.Contains("_Change")) return;
    const Parameter* id = params.Find("_ID");
    const Parameter* password = params.Find("Password");
    if (id == nullptr || password == nullptr) ThrowError("ErrorLogin");
    OpenLoginModulesForWriting();
    // The field takes a user number or a mail address.
    const std::string who = id->value.ToText();
    if (LooksLikeMailAddress(who)) {
      LookUpByMailAndVerify(who, password->value.ToText());
    } else {
      LookUpAndVerify(id->value.AsInteger(), password->value.ToText());
    }
    if (current_user_ == nullptr) ThrowError("ErrorLogin");
    RunLoginCommands();
    WriteLoginCookies();
  } else if (params.Contains("_Logout")) {
    // A logout ends the login everywhere: every token of the user, and of the
    // administrator when this browser holds the administrator's, is refused from now on.
    // A GET (a link) only empties this browser's cookies.
    if (c_.is_post) {
      if (current_user_ != nullptr) AdvanceUserGeneration(current_user_);
      if (AdminStateNow() == kAdmin) AdvanceAdminGeneration();
    }
    SetCurrentUser(nullptr);
    c_.response.WriteCookie("Admin", "", 0);
    c_.response.WriteCookie("Login", "", 0);
  } else if (params.Contains("_Update")) {
    OpenLoginModulesForWriting();
    RunLoginCommands();
  }
}

// A module brought up to date at login (a mailbox fetching new mail) writes its database.
void Login::OpenLoginModulesForWriting() {
  for (const ModuleDescriptor* module : LoginModules()) {
    c_.databases.SetModuleMode(module->name, RequestedMode::kReadWrite);
  }
}

void Login::RunLoginCommands() {
  if (!c_.run_handler) return;
  for (const ModuleDescriptor* module : LoginModules()) c_.run_handler(module->on_login);
}

void Login::ChangePassword() {
  if (current_user_ == nullptr) ThrowError("ErrorNotLogin");
  // Someone at a browser left logged in must not be able to take the account over.
  const std::string current = ParameterText(c_.parameters, kCurrentPasswordField);
  if (!ThrottledCheck(UserAccount(current_user_->Id()),
                      [&] { return VerifyUserPassword(current_user_, current); })) {
    ThrowError("ErrorPassword");
  }
  std::string password = ParameterText(c_.parameters, "Password");
  std::string retype = ParameterText(c_.parameters, "Retype");
  SetUserPassword(current_user_, password, retype);
  // The new cookie is bound to the new digest; the user's other cookies are not.
  WriteLoginCookies();
}

std::string Login::EncodedToken(int32_t subject, std::string_view digest) {
  const Secret* secret = GetSecret();
  if (secret == nullptr) ThrowError("ErrorFail");
  // A random nonce gives every login its own cookie, even two in the same second.
  uint32_t nonce = 0;
  if (!FillRandomBytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&nonce), sizeof nonce)))
    ThrowError("ErrorFail");
  std::optional<std::string> encoded =
      EncodeCookieText(MakeLoginToken(*secret, subject, c_.now, digest, nonce), -1);
  if (!encoded) ThrowError("ErrorFail");
  return *encoded;
}

void Login::WriteLoginCookies() {
  if (current_user_ == nullptr) return;
  std::string cookie = EncodedToken(
      current_user_->Id(), TokenBinding(UserGeneration(current_user_), UserDigest(current_user_)));
  c_.response.WriteCookie("User", std::to_string(current_user_->Id()),
                          c_.now + kUserCookieLifetime);
  c_.response.WriteCookie("Login", cookie, 0);
}

void Login::WriteAdminCookie(std::string_view password) {
  std::string cookie;
  if (!password.empty()) {
    cookie = EncodedToken(kAdminTokenSubject, TokenBinding(Admin().generation, Admin().stored));
  }
  c_.response.WriteCookie("Admin", cookie, 0);
}

const AdminRecord& Login::Admin() {
  if (!admin_loaded_) {
    admin_loaded_ = true;
    admin_ = ReadAdminRecord(c_.base_directory);
  }
  return admin_;
}

void Login::AdvanceAdminGeneration() {
  AdminRecord record = Admin();
  ++record.generation;
  if (!WriteAdminRecord(c_.base_directory, record)) ThrowError("ErrorFile");
  admin_ = record;
}

void Login::AdminLogin() {
  const Parameter* password = c_.parameters.Find("Password");
  if (password == nullptr) ThrowError("ErrorPassword");
  std::string given = password->value.ToText();
  // With no administrator password nothing matches, the empty text included.
  const std::string stored = Admin().stored;
  if (stored.empty() ||
      !ThrottledCheck(kAdminAccount, [&] { return VerifyStoredPassword(stored, given); })) {
    ThrowError("ErrorPassword");
  }
  if (IsLegacyDigest(stored)) {
    // A digest of an earlier installation is replaced at its first successful login.
    AdminRecord record = Admin();
    record.stored = StoredPasswordFor(given);
    if (WriteAdminRecord(c_.base_directory, record)) admin_ = record;
  }
  WriteAdminCookie(given);
  admin_state_ = kAdmin;
}

int Login::AdminStateNow() {
  if (admin_state_ != kUndecided) return admin_state_;
  if (Admin().stored.empty()) return admin_state_ = kNoAdminPassword;
  admin_state_ = kNotAdmin;
  std::optional<int32_t> subject =
      CookieSubject("Admin", [&](int32_t s) -> std::optional<std::string> {
        if (s != kAdminTokenSubject) return std::nullopt;
        return TokenBinding(Admin().generation, Admin().stored);
      });
  if (subject) admin_state_ = kAdmin;
  return admin_state_;
}

bool Login::SetAdminPassword(std::string_view password, std::string_view retype) {
  std::optional<std::string> digest = EnteredDigestOrThrow(password, retype);
  if (!digest) return false;
  if (!WriteAdminDigest(c_.base_directory, *digest)) ThrowError("ErrorFile");
  admin_loaded_ = false;  // read again: the generation moved on
  WriteAdminCookie(password);
  admin_state_ = kAdmin;
  return true;
}

}  // namespace nimbex
