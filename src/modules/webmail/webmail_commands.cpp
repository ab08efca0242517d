// The command set "WebMail": counting and fetching mail over POP3, filing and deleting
// it, composing with attachments and sending over SMTP, the folders, removing oversized
// messages from the server, and the user's account. Every command works on the
// logged-in user's own mail database only, whatever ids the request names.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/attachments.h"
#include "app/command_sets.h"
#include "app/login.h"
#include "app/module_registry.h"
#include "app/secret.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/mime_types.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "mail/pop3_session.h"
#include "mail/server_setting.h"
#include "mail/smtp_message.h"
#include "modules/webmail/account_password.h"
#include "modules/webmail/mail_classes.h"
#include "modules/webmail/mail_text.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "platform/platform.h"
#include "odb/map_tree.h"

namespace nimbex::webmail {
namespace {

constexpr std::string_view kModule = "WebMail";

// Limits in octets.
constexpr uint64_t kRoundBytes = 0x80000;          // received per round
constexpr uint64_t kRoundBytesNoLimit = 0x500000;  // received per round with "MailNoLimit"
constexpr uint64_t kLargestFetched = 0x80000;      // a larger message goes to "ErrMails"
constexpr uint64_t kLargestUpload = 0x40000;       // one attachment of the compose form
constexpr uint64_t kLargestSent = 0x40000;         // body and attachments of one message
constexpr int kFetchesPerRound = 100;

constexpr std::string_view kXMailer = "Zorvat Web Mail 3.0";

// ---- settings ----

struct ServerSettings {
  bool has_server = false;  // the "Server" object exists
  std::string pop3, smtp;
  bool no_limit = false;
};

ServerSettings ReadServerSettings(SystemObject& system) {
  ServerSettings s;
  PersistentItem* nimbex = system.FindTopLevel("Nimbex");
  PersistentItem* server = nimbex != nullptr ? nimbex->GetObject("Server") : nullptr;
  if (server == nullptr) return s;
  s.has_server = true;
  s.pop3 = server->GetProperty("POP3").ToText();
  s.smtp = server->GetProperty("SMTP").ToText();
  s.no_limit = server->GetProperty("MailNoLimit").AsInteger() != 0;
  return s;
}

struct Account {
  std::string name, password;
  bool leave = false;
};

std::optional<Secret> InstallationKey(SystemObject& system) {
  return LoadOrCreateSecret(SiteDataDirectory(system.base_directory()));
}

// The user's POP3 account; nothing when no login name is set.
std::optional<Account> ReadAccount(SystemObject& system, PersistentItem* user) {
  PersistentItem* settings = user->GetObject("WebMail");
  if (settings == nullptr) return std::nullopt;
  Account a;
  a.name = settings->GetProperty("Name").ToText();
  if (a.name.empty()) return std::nullopt;
  a.leave = settings->GetProperty("Leave").AsInteger() != 0;
  std::string sealed = settings->GetProperty("_Password").ToText();
  if (!sealed.empty()) {
    std::optional<Secret> key = InstallationKey(system);
    if (key) a.password = OpenPassword(key->bytes(), user->Id(), sealed).value_or("");
  } else {
    a.password = settings->GetProperty("Password").ToText();  // kept in the clear before
  }
  return a;
}

PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

// ---- the user's mail database ----

// True when what this request changes in `db` is committed: a POST (or a database asked
// for read-write) outside the backup switch.
bool Writable(SystemObject& system, Database* db) {
  return db != nullptr && db->is_writable() && !system.databases().read_only();
}

// Gives the root the members a mailbox keeps.
void AddMissingMembers(PersistentItem* root) {
  GetChild(root, "Mails", kKindMap, "TimeStampMap");
  GetRelated(root, "Inbox", kRelationKeyed, "Folder", "TimeStampRelation");
  GetChild(root, "Folders", kKindList, "List");
  GetChild(root, "Sent", kKindMap, "TimeStampMap");
  GetChild(root, "UIDs", kKindItemStore, "Items");
  GetChild(root, "ErrMails", kKindList, "List");
  GetChild(root, "Files", kKindList, "List");
  GetChild(root, "Message", kKindObject, "Object");
}

// The root object "WebMail" of the logged-in user's own database, created on first use
// when this request may write; null when it may not and there is none yet.
PersistentItem* MailRoot(SystemObject& system) {
  DatabaseSet& databases = system.databases();
  Database* db = databases.Module(kModule);
  if (db == nullptr) {
    if (!system.request().is_post || databases.read_only()) return nullptr;
    databases.CreateUserDatabase(kModule, true);
    db = databases.Module(kModule);
    if (db == nullptr) ThrowError("ErrorDatabaseCreate");
  }
  PersistentItem* root = db->GetObject(kModule);
  if (root == nullptr) ThrowError("ErrorObjectNotFound");
  if (Writable(system, db) && root->GetObject("Files") == nullptr) AddMissingMembers(root);
  return root;
}

PersistentItem* MemberOrThrow(PersistentItem* root, std::string_view name, InterfaceKind kind) {
  return GetChild(root, name, kind);
}

KeyedMap* MapOrThrow(PersistentItem* root, std::string_view name) {
  auto* map = dynamic_cast<KeyedMap*>(MemberOrThrow(root, name, kKindMap));
  if (map == nullptr) ThrowError("ErrorObjectNotFound");
  return map;
}

PersistentItem* InboxOrThrow(PersistentItem* root) {
  return GetRelated(root, "Inbox", kRelationKeyed, "Folder", "TimeStampRelation");
}

Items* UidsOrThrow(PersistentItem* root) {
  return MemberOrThrow(root, "UIDs", kKindItemStore)->As<Items>();
}

ListInterface* ListOrThrow(PersistentItem* root, std::string_view name) {
  return MemberOrThrow(root, name, kKindList)->As<ListInterface>();
}

// ---- waiting for a server ----

// While a mail server is talked to, the main database is written back and closed and the
// user's record let go, so the wait holds up no other request; afterwards the user is
// found again (opening the main database when it is next needed).
class MainDatabaseReleased {
 public:
  explicit MainDatabaseReleased(SystemObject& system) : system_(system) {
    system.databases().CommitAndCloseMain();
    system.login().ReleaseUser();
  }
  ~MainDatabaseReleased() {
    try {
      system_.login().ReacquireUser();
    } catch (const ErrorKey&) {
      // The page that follows finds nobody logged in.
    }
  }
  MainDatabaseReleased(const MainDatabaseReleased&) = delete;
  MainDatabaseReleased& operator=(const MainDatabaseReleased&) = delete;

 private:
  SystemObject& system_;
};

// A POP3 session for the account; throws "ErrorPOP3ServerNotDefined" for a setting that
// names no server.
std::unique_ptr<mail::Pop3Session> OpenSession(const ServerSettings& s, const Account& a) {
  std::optional<mail::ServerSetting> server =
      mail::ParseServerSetting(s.pop3, mail::Pop3Session::kPort);
  if (!server) ThrowError("ErrorPOP3ServerNotDefined");
  auto session = std::make_unique<mail::Pop3Session>();
  session->SetAccount(a.name, a.password, server->host, server->port, server->security);
  return session;
}

[[noreturn]] void ThrowPop3(int code, bool while_deleting) {
  throw ErrorKey(std::string(mail::Pop3ErrorKey(code, while_deleting)));
}

std::unordered_set<std::string> UidSet(Items* uids) {
  std::unordered_set<std::string> set;
  for (const Value& v : uids->values()) set.insert(v.ToText());
  return set;
}

// Empties "UIDs", "ErrMails" and "NewMails": the server holds no mail.
void ForgetServerState(PersistentItem* root) {
  UidsOrThrow(root)->RemoveAll();
  ListOrThrow(root, "ErrMails")->RemoveAll();
  root->SetInteger("NewMails", 0);
}

std::string DecodedHeader(const mail::MessagePart& part, std::string_view name) {
  mail::ByteBuffer out;
  return part.Header(name, out) ? out.str() : std::string();
}

// Everything a command that talks to the POP3 server starts from.
struct Pop3Start {
  ServerSettings settings;
  Account account;
  PersistentItem* root = nullptr;
};

// The settings, the account and the mailbox; nothing when the command has nothing to do
// (no login name, or a request whose changes would not be kept). With `quiet`, a missing
// POP3 server is nothing to do as well; otherwise it is "ErrorPOP3ServerNotDefined".
std::optional<Pop3Start> StartPop3(SystemObject& system, bool quiet, bool must_write) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  Pop3Start start;
  start.settings = ReadServerSettings(system);
  if (start.settings.pop3.empty()) {
    if (quiet) return std::nullopt;
    ThrowError("ErrorPOP3ServerNotDefined");
  }
  std::optional<Account> account = ReadAccount(system, user);
  if (!account) return std::nullopt;
  start.account = std::move(*account);
  start.root = MailRoot(system);
  if (start.root == nullptr) return std::nullopt;
  if (must_write && !Writable(system, start.root->database())) return std::nullopt;
  return start;
}

// ---- List, Receive, DELE ----

Value List(SystemObject& system, const CommandArguments&) {
  std::optional<Pop3Start> start = StartPop3(system, true, false);
  if (!start) return Value();
  PersistentItem* root = start->root;
  std::unordered_set<std::string> known = UidSet(UidsOrThrow(root));
  MainDatabaseReleased released(system);
  std::unique_ptr<mail::Pop3Session> pop = OpenSession(start->settings, start->account);
  size_t count = pop->Count();
  size_t fresh = count;
  if (count > 0 && !known.empty()) {
    if (const std::vector<std::string>* ids = pop->UniqueIds()) {
      for (const std::string& id : *ids) {
        if (known.count(id) != 0 && fresh > 0) --fresh;
      }
    }
  }
  pop->Quit();
  root->SetInteger("NewMails", static_cast<int32_t>(fresh));
  return Value();
}

// Adds an "ErrMails" entry for the message at `index` from its headers alone.
void ListOversized(mail::Pop3Session& pop, ListInterface* err_mails, PersistentItem* root,
                   size_t index, const std::string& uid, uint64_t size, int32_t now) {
  mail::MessagePart headers;
  auto* entry = dynamic_cast<Mail*>(NewItemLike(kMailClass, root));
  if (entry == nullptr || !err_mails->Add(entry)) ThrowError("ErrorObjectCreate");
  entry->SetString("UID", uid);
  entry->SetInteger("Size", static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)));
  int32_t stamp = now;
  if (pop.Fetch(index, headers, true)) {
    if (std::optional<std::string_view> date = headers.RawHeader("Date")) {
      stamp = ConvertMailDate(*date).value_or(now);
    }
    for (std::string_view field : {"From", "Subject"}) {
      std::string value = DecodedHeader(headers, field);
      if (!value.empty()) entry->SetString(field, value);
    }
  }
  entry->SetTimeStamp("TimeStamp", stamp);
}

Value Receive(SystemObject& system, const CommandArguments&) {
  std::optional<Pop3Start> start = StartPop3(system, false, true);
  if (!start) return Value();
  PersistentItem* root = start->root;
  const bool no_limit = start->settings.no_limit;
  const bool leave = start->account.leave;
  KeyedMap* mails = MapOrThrow(root, "Mails");
  PersistentItem* inbox = InboxOrThrow(root);
  Items* uids = UidsOrThrow(root);
  ListInterface* err_mails = ListOrThrow(root, "ErrMails");
  std::unordered_set<std::string> known = UidSet(uids);

  MainDatabaseReleased released(system);
  std::unique_ptr<mail::Pop3Session> pop = OpenSession(start->settings, start->account);
  size_t count = pop->Count();
  if (count == 0) {
    if (pop->error() != mail::kMailOk) ThrowPop3(pop->error(), false);
    pop->Quit();
    ForgetServerState(root);
    return Value();
  }
  const std::vector<std::string>* ids = pop->UniqueIds();
  const std::vector<uint64_t>* sizes = ids != nullptr ? pop->Sizes() : nullptr;
  if (ids != nullptr && ids->size() != count) ids = nullptr;
  if (sizes != nullptr && sizes->size() != count) sizes = nullptr;
  std::vector<bool> marked(count, false);
  if (ids != nullptr) {
    for (size_t i = 0; i < count; ++i) marked[i] = known.count((*ids)[i]) != 0;
  }

  // The walk in server order. A message whose RETR fails stays unmarked: it is neither
  // deleted nor remembered, so the next round fetches it again.
  uint64_t total = 0;
  int fetched = 0;
  size_t walked = 0;
  int failure = mail::kMailOk;
  for (size_t i = 0; i < count && fetched < kFetchesPerRound; ++i) {
    if (!marked[i]) {
      if (sizes != nullptr) {
        uint64_t size = (*sizes)[i];
        bool over =
            no_limit ? total != 0 && total + size > kRoundBytesNoLimit : total + size > kRoundBytes;
        if (over) continue;
        total += size;
      }
      mail::MessagePart message;
      if (!pop->Fetch(i, message)) {
        if (!pop->open()) {
          failure = pop->error();
          break;
        }
        continue;
      }
      StoreMessage(mails, inbox, std::string(message.text()), system.now());
      marked[i] = true;
      ++fetched;
    }
    ++walked;
  }

  // What was fetched is committed before the server is told to delete anything: a crash
  // in between leaves the message on the server, fetched again next round as a duplicate.
  uids->RemoveAll();
  if (leave && ids != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      if (marked[i]) uids->Append(Value::String((*ids)[i]));
    }
  }
  root->SetInteger("NewMails", static_cast<int32_t>(count - walked));
  system.databases().CommitModule(kModule);
  if (failure != mail::kMailOk) ThrowPop3(failure, false);

  if (!leave) {
    std::vector<size_t> done;
    for (size_t i = 0; i < count; ++i) {
      if (marked[i]) done.push_back(i);
    }
    if (!done.empty()) pop->Delete(done);
  }
  err_mails->RemoveAll();
  if (!no_limit && sizes != nullptr) {
    for (size_t i = 0; i < count && pop->open(); ++i) {
      if (marked[i] || (*sizes)[i] <= kLargestFetched) continue;
      ListOversized(*pop, err_mails, root, i, ids != nullptr ? (*ids)[i] : std::string(),
                    (*sizes)[i], system.now());
    }
  }
  pop->Quit();
  return Value();
}

// The values of every parameter called `name`, in request order.
std::vector<Value> RepeatedParameter(SystemObject& system, std::string_view name) {
  std::vector<Value> values;
  for (const Parameter& p : system.parameters().entries()) {
    if (EqualsNoCase(p.name, name)) values.push_back(p.value);
  }
  return values;
}

Value Dele(SystemObject& system, const CommandArguments&) {
  std::optional<Pop3Start> start = StartPop3(system, false, true);
  if (!start || start->settings.no_limit || start->account.leave) return Value();
  PersistentItem* root = start->root;
  ListInterface* err_mails = ListOrThrow(root, "ErrMails");
  if (err_mails->IsEmpty()) return Value();

  MainDatabaseReleased released(system);
  std::unique_ptr<mail::Pop3Session> pop = OpenSession(start->settings, start->account);
  size_t count = pop->Count();
  if (count == 0) {
    if (pop->error() != mail::kMailOk) ThrowPop3(pop->error(), true);
    root->SetInteger("NewMails", 0);
    err_mails->RemoveAll();
    return Value();
  }
  const std::vector<std::string>* ids = pop->UniqueIds();
  const std::vector<uint64_t>* sizes = ids != nullptr ? pop->Sizes() : nullptr;
  if (ids == nullptr || sizes == nullptr) ThrowError("WebMailErrorFailToDELE");
  std::vector<size_t> doomed;
  for (const Value& eid : RepeatedParameter(system, "EID")) {
    PersistentItem* entry = err_mails->Get(eid.AsInteger());
    if (entry == nullptr) continue;
    std::string uid = entry->GetProperty("UID").ToText();
    int64_t size = entry->GetProperty("Size").AsInteger();
    for (size_t i = 0; i < count && i < ids->size() && i < sizes->size(); ++i) {
      if ((*ids)[i] == uid && static_cast<int64_t>((*sizes)[i]) == size) doomed.push_back(i);
    }
    err_mails->RemoveMember(entry);
  }
  if (!doomed.empty()) {
    pop->Delete(doomed);
    root->SetInteger("NewMails", static_cast<int32_t>(count - doomed.size()));
  }
  pop->Quit();
  return Value();
}

// ---- filing ----

// The mailbox of the logged-in user; null when there is none and none can be made.
PersistentItem* OwnMailbox(SystemObject& system) {
  LoggedInUserOrThrow(system);
  return MailRoot(system);
}

// The time-stamp key the request gives for the mail `id`: the parameter named by the id.
std::optional<Value> KeyOf(SystemObject& system, int32_t id) {
  const Parameter* p = system.parameters().Find(std::to_string(id));
  if (p == nullptr) return std::nullopt;
  if (p->value.type() == ValueType::kTimeStamp) return p->value;
  if (p->value.IsEmpty()) return std::nullopt;
  return Value::TimeStamp(p->value.AsInteger());
}

void DeleteNamedItems(SystemObject& system, std::string_view map_name) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return;
  KeyedMap* map = MapOrThrow(root, map_name);
  for (const Value& item : RepeatedParameter(system, "Item")) {
    int32_t id = item.AsInteger();
    if (std::optional<Value> key = KeyOf(system, id)) map->Remove(*key, id);
  }
}

Value Delete(SystemObject& system, const CommandArguments&) {
  DeleteNamedItems(system, "Mails");
  return Value();
}

Value SentDelete(SystemObject& system, const CommandArguments&) {
  DeleteNamedItems(system, "Sent");
  return Value();
}

// The relation collection of mails that `owner` (the root for the Inbox, or a folder) has.
MapInterface* MailsOf(PersistentItem* root, PersistentItem* owner) {
  PersistentItem* relation =
      owner == root ? InboxOrThrow(root)
                    : GetRelated(owner, "Mails", kRelationKeyed, "Folder", "TimeStampRelation");
  MapInterface* map = relation->As<MapInterface>();
  if (map == nullptr) ThrowError("ErrorObjectNotFound");
  return map;
}

Value Move(SystemObject& system, const CommandArguments&) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return Value();
  KeyedMap* mails = MapOrThrow(root, "Mails");
  PersistentItem* inbox = InboxOrThrow(root);
  int32_t nid = system.parameters().Get("NID").AsInteger();
  PersistentItem* target = root;
  if (nid != 0 && nid != inbox->Id()) {
    target = ListOrThrow(root, "Folders")->Get(nid);
    if (target == nullptr) ThrowError("ErrorObjectNotFound");
  }
  MapInterface* into = MailsOf(root, target);
  for (const Value& item : RepeatedParameter(system, "Item")) {
    int32_t id = item.AsInteger();
    std::optional<Value> key = KeyOf(system, id);
    if (!key) continue;
    Object* mail = dynamic_cast<Object*>(mails->Get(*key, id));
    if (mail == nullptr) continue;
    PersistentItem* current = mail->GetRelation("Folder");
    if (current == target) continue;
    if (current != nullptr) MailsOf(root, current)->Remove(*key, id);
    if (!into->Insert(*key, mail)) ThrowError("ErrorFail");
  }
  return Value();
}

// ---- folders ----

std::string NameOrThrow(SystemObject& system) {
  std::string name = system.parameters().Get("Name").ToText();
  if (name.empty()) ThrowError("ErrorNecessary");
  return name;
}

Value FolderAdd(SystemObject& system, const CommandArguments&) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return Value();
  std::string name = NameOrThrow(system);
  PersistentItem* folder = NewItemLike("Object", root);
  if (!ListOrThrow(root, "Folders")->Add(folder)) ThrowError("ErrorObjectCreate");
  folder->SetString("Name", name);
  GetRelated(folder, "Mails", kRelationKeyed, "Folder", "TimeStampRelation");
  return Value::Integer(folder->Id());
}

PersistentItem* FolderOrThrow(SystemObject& system, PersistentItem* root) {
  PersistentItem* folder =
      ListOrThrow(root, "Folders")->Get(system.parameters().Get("FID").AsInteger());
  if (folder == nullptr) ThrowError("ErrorObjectNotFound");
  return folder;
}

Value FolderModify(SystemObject& system, const CommandArguments&) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return Value();
  PersistentItem* folder = FolderOrThrow(system, root);
  folder->SetString("Name", NameOrThrow(system));
  return Value();
}

Value FolderDelete(SystemObject& system, const CommandArguments&) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return Value();
  PersistentItem* folder = FolderOrThrow(system, root);
  KeyedMap* mails = MapOrThrow(root, "Mails");
  auto* filed = dynamic_cast<KeyedMap*>(MailsOf(root, folder));
  if (filed == nullptr) ThrowError("ErrorObjectNotFound");
  std::vector<std::pair<Value, int32_t>> members;
  MapCursor cursor(filed);
  for (bool ok = cursor.SeekFirst(); ok; ok = cursor.Next()) {
    members.emplace_back(cursor.key(), cursor.id());
  }
  for (const auto& [key, id] : members) {
    PersistentItem* mail = mails->Get(key, id);
    if (mail != nullptr) mails->Remove(mail->GetProperty("TimeStamp"), id);
  }
  ListOrThrow(root, "Folders")->RemoveMember(folder);
  return Value();
}

// ---- composing ----

Value Message(SystemObject& system, const CommandArguments&) {
  PersistentItem* root = OwnMailbox(system);
  if (root == nullptr) return Value();
  PersistentItem* draft = MemberOrThrow(root, "Message", kKindObject);
  for (std::string_view field : {"To", "Cc", "Bcc", "Subject", "Contents"}) {
    draft->SetValue(field, Value::String(system.parameters().Get(field).ToText()));
  }
  return Value();
}

// The stored file of compose attachment `id`, relative to file/.
std::string AttachmentPath(int32_t user_id, int32_t id) {
  return FolderAttachmentPath(kModule, user_id, id);
}

Value FileAdd(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  std::vector<UploadedFile>& uploads = system.request().uploads.files;
  if (uploads.empty()) return Value();
  const UploadedFile& upload = uploads.front();
  bool no_limit = ReadServerSettings(system).no_limit;
  if (!no_limit && static_cast<uint64_t>(upload.size()) > kLargestUpload) {
    ThrowError("WebMailErrorFileSizeOver");
  }
  PersistentItem* root = MailRoot(system);
  if (root == nullptr) return Value();
  PersistentItem* entry = NewItemLike("Object", root);
  if (!ListOrThrow(root, "Files")->Add(entry)) ThrowError("ErrorObjectCreate");
  std::string name = upload.file_name.ToText();
  MimeType type = ClassifyFileName(name);
  entry->SetString("FileName", name);
  entry->SetString("Type", std::string(type.type));
  entry->SetString("SubType", std::string(type.sub_type));
  entry->SetDate("Date", system.today());
  entry->SetTimeStamp("TimeStamp", system.now());
  UploadedFile pending = upload;
  pending.stored_path = std::string(kModule);
  pending.stored_folder = user->Id();
  pending.stored_number = entry->Id();
  system.attachments().AddUpload(pending);
  return Value::Integer(entry->Id());
}

void DropAttachment(SystemObject& system, ListInterface* files, int32_t user_id, int32_t id) {
  system.attachments().AddDelete(AttachmentPath(user_id, id));
  files->RemoveId(id);
}

Value FileRemove(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  int32_t fid = system.parameters().Get("FID").AsInteger();
  if (fid == 0) return Value();
  PersistentItem* root = MailRoot(system);
  if (root == nullptr) return Value();
  ListInterface* files = ListOrThrow(root, "Files");
  if (!files->Contains(fid)) ThrowError("ErrorObjectNotFound");
  DropAttachment(system, files, user->Id(), fid);
  return Value();
}

void ClearAttachments(SystemObject& system, PersistentItem* root, int32_t user_id) {
  ListInterface* files = ListOrThrow(root, "Files");
  std::vector<int32_t> ids;
  for (std::unique_ptr<ListIterator> it = files->Iterate(); it->HasNext();) {
    ids.push_back(it->Next());
  }
  for (int32_t id : ids) DropAttachment(system, files, user_id, id);
}

Value FileClear(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* root = MailRoot(system);
  if (root != nullptr) ClearAttachments(system, root, user->Id());
  return Value();
}

bool HasEightBit(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) & 0x80) return true;
  }
  return false;
}

// ---- sending ----

Value Send(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  ServerSettings settings = ReadServerSettings(system);
  if (!settings.has_server || settings.smtp.empty()) ThrowError("ErrorSMTPServerNotDefined");
  std::optional<mail::ServerSetting> server =
      mail::ParseServerSetting(settings.smtp, mail::SmtpMessage::kPort);
  if (!server) ThrowError("ErrorSMTPServerNotDefined");
  PersistentItem* root = MailRoot(system);
  if (root == nullptr || !Writable(system, root->database())) return Value();
  const ParameterList& params = system.parameters();
  auto text = [&](std::string_view name) { return params.Get(name).ToText(); };
  const std::string to = text("To"), cc = text("Cc"), bcc = text("Bcc");
  const std::string subject = text("Subject"), contents = text("Contents");
  const std::string references = text("References");

  mail::SmtpMessage message;
  // Japanese text goes out as ISO-2022-JP, the form mail readers expect; plain ASCII as
  // us-ascii.
  std::string user_name = user->GetProperty("Name").ToText();
  bool japanese = HasEightBit(subject) || HasEightBit(contents) || HasEightBit(user_name) ||
                  HasEightBit(to) || HasEightBit(cc) || HasEightBit(bcc);
  if (!message.SetCharset(japanese ? "iso-2022-jp" : "us-ascii") ||
      !message.SetServer(server->host, server->port, server->security)) {
    ThrowError("ErrorMemory");
  }
  std::string address = user->GetProperty("Mail").ToText();
  if (address.empty()) ThrowError("WebMailErrorSender");
  std::string from = user_name.empty() ? address : "\"" + user_name + "\" <" + address + ">";
  if (!message.SetFrom(from)) ThrowError("WebMailErrorSender");

  KeyedMap* sent_map = MapOrThrow(root, "Sent");
  PersistentItem* sent = NewItemLike("Object", root);
  if (!sent_map->Insert(Value::TimeStamp(system.now()), sent)) ThrowError("ErrorObjectCreate");
  sent->SetTimeStamp("TimeStamp", system.now());
  sent->SetString("From", from);

  if (to.empty() && cc.empty()) ThrowError("WebMailErrorReceiver");
  const struct {
    std::string_view field;
    const std::string& list;
    bool (mail::SmtpMessage::*add)(std::string_view);
  } lists[] = {{"To", to, &mail::SmtpMessage::AddTo},
               {"Cc", cc, &mail::SmtpMessage::AddCc},
               {"Bcc", bcc, &mail::SmtpMessage::AddBcc}};
  for (const auto& l : lists) {
    if (l.list.empty()) continue;
    if (!(message.*l.add)(l.list)) ThrowError("WebMailErrorReceiver");
    sent->SetString(l.field, l.list);
  }
  message.SetSubject(subject);
  if (!subject.empty()) sent->SetString("Subject", subject);
  message.SetBody(contents, "text/plain");
  message.SetXMailer(kXMailer);
  if (!references.empty()) message.SetReferences(references);
  sent->SetString("Data", contents);

  uint64_t total = contents.size();
  if (!settings.no_limit && total > kLargestSent) ThrowError("WebMailErrorSendSizeOver");
  ListInterface* files = ListOrThrow(root, "Files");
  PersistentItem* sent_files = nullptr;
  for (std::unique_ptr<ListIterator> it = files->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    PersistentItem* entry = files->Get(id);
    if (entry == nullptr) continue;
    std::string path = SiteStoredFile(system.base_directory(), AttachmentPath(user->Id(), id));
    std::optional<std::string> data = platform::ReadWholeFile(path);
    if (!data) ThrowError("ErrorFileNotFound");
    if (data->empty()) continue;
    total += data->size();
    if (!settings.no_limit && total > kLargestSent) ThrowError("WebMailErrorSendSizeOver");
    std::string type = entry->GetProperty("Type").ToText();
    std::string sub_type = entry->GetProperty("SubType").ToText();
    std::string mime = type.empty() || sub_type.empty() ? type : type + "/" + sub_type;
    message.AddAttachment(*data, mime, entry->GetProperty("FileName").ToText(), false);
    if (sent_files == nullptr) sent_files = GetChild(sent, "Files", kKindList, "List");
    PersistentItem* copy = NewItemLike("Object", sent_files);
    if (!sent_files->As<ListInterface>()->Add(copy)) ThrowError("ErrorObjectCreate");
    for (std::string_view field : {"Date", "TimeStamp", "FileName", "Type", "SubType"}) {
      copy->SetValue(field, entry->GetProperty(field));
    }
  }
  ClearAttachments(system, root, user->Id());

  MainDatabaseReleased released(system);
  if (!message.Send()) {
    int code = message.error();
    if (code == mail::kMailNetwork || code == mail::kMailUnknownHost ||
        code == mail::kMailMissingSetting || code == mail::kMailTls) {
      ThrowError("ErrorSMTPFailToConnect");
    }
    if (code == mail::kMailSmtpNoMailbox) ThrowError("WebMailErrorReceiver");
    ThrowError("ErrorSMTPFailToSend");
  }
  return Value::Integer(sent->Id());
}

// ---- the account ----

// Creates the user's "WebMail" settings when missing and sets the POP3 login name, the
// password (an empty one keeps the stored password) and "Leave".
Value AccountCommand(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* settings = GetChild(user, "WebMail", kKindObject, "Object");
  const ParameterList& params = system.parameters();
  settings->SetValue("Name", Value::String(params.Get("Name").ToText()));
  settings->SetInteger("Leave", params.Get("Leave").AsInteger() != 0 ? 1 : 0);
  std::string password = params.Get("Password").ToText();
  // A password an older form kept in the clear is sealed now, and the clear one dropped.
  if (password.empty()) password = settings->GetProperty("Password").ToText();
  if (!password.empty()) {
    std::optional<Secret> key = InstallationKey(system);
    std::optional<std::string> sealed =
        key ? SealPassword(key->bytes(), user->Id(), password) : std::nullopt;
    if (!sealed) ThrowError("ErrorFail");
    settings->SetString("_Password", *sealed);
    settings->RemoveProperty("Password");
  }
  return Value();
}

// ---- the servers ----

// The administration's form: sets "POP3", "SMTP" and "MailNoLimit" of the "Server" object.
// A server setting that cannot be read (a port that is no number, a scheme without a host)
// is refused with "ErrorValue" before anything is written; an empty one means no server.
Value Servers(SystemObject& system, const CommandArguments&) {
  if (system.login().AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
  const ParameterList& params = system.parameters();
  const struct {
    std::string_view name;
    uint16_t plain_port;
  } kFields[] = {{"POP3", mail::Pop3Session::kPort}, {"SMTP", mail::SmtpMessage::kPort}};
  std::string values[std::size(kFields)];
  for (size_t i = 0; i < std::size(kFields); ++i) {
    values[i] = params.Get(kFields[i].name).ToText();
    bool blank = values[i].find_first_not_of(" \t") == std::string::npos;
    if (!blank && !mail::ParseServerSetting(values[i], kFields[i].plain_port)) {
      ThrowError("ErrorValue");
    }
  }
  PersistentItem* nimbex = system.FindTopLevel("Nimbex");
  if (nimbex == nullptr) ThrowError("ErrorObjectNotFound");
  PersistentItem* server = GetChild(nimbex, "Server", kKindObject, "Object");
  for (size_t i = 0; i < std::size(kFields); ++i) server->SetString(kFields[i].name, values[i]);
  server->SetInteger("MailNoLimit", params.Get("MailNoLimit").AsInteger() != 0 ? 1 : 0);
  return Value();
}

constexpr CommandEntry kCommands[] = {
    {"List", List},
    {"Receive", Receive},
    {"Delete", Delete},
    {"SentDelete", SentDelete},
    {"Move", Move},
    {"Send", Send},
    {"Message", Message},
    {"FileAdd", FileAdd},
    {"FileRemove", FileRemove},
    {"FileClear", FileClear},
    {"FolderAdd", FolderAdd},
    {"FolderModify", FolderModify},
    {"FolderDelete", FolderDelete},
    {"DELE", Dele},
    {"Account", AccountCommand},
    {"Servers", Servers},
};

[[maybe_unused]] const bool kRegistered =
    // At login the new mail on the server is counted.
    RegisterModule({.name = "WebMail",
                    .command_set = "WebMail",
                    .commands = kCommands,
                    .table_index = 4,
                    .data = ModuleData::kPerUserDatabase,
                    .menu_column = MenuColumn::kLeft,
                    .menu_place = 4,
                    .on_login = List});

}  // namespace
}  // namespace nimbex::webmail
