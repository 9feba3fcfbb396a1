/*
 * Implements component ownership, line lists, byte streams, and the program's title and file name
 * on top of POSIX calls and Qt. Components form a tree of owning pointers: insertions and removals
 * go through Notification, which travels down the tree, and destruction cuts every link before
 * memory is freed. The string list base builds its operations on Get, Insert, Delete and Clear,
 * and the concrete list adds sorting and duplicate rules around one binary search. Streams need
 * just Read, Write and Seek from a subclass; size, copying and the all-or-error transfers are
 * derived from those three.
 */
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

#include <QCollator>
#include <QCoreApplication>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <random>

namespace vcl {

void TPersistent::Assign(const TPersistent& /*source*/) {
  throw EConvertError("Cannot assign an object of this class");
}

// ---- TComponent

TComponent::TComponent(TComponent* AOwner) {
  // With an owner the new component is linked and announced at once, while only this base part is
  // constructed, so handlers must not expect the derived class to be ready.
  if (AOwner) AOwner->InsertComponent(this);
}

// Destroying comes first so that handlers see csDestroying. Inside this destructor virtual calls
// reach TComponent's own Notification, because the derived parts are already gone.
TComponent::~TComponent() {
  Destroying();
  // Everyone who asked is told before the component goes away.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both sides of the link are cut before the handler runs. The entry is popped beforehand, so
    // the loop ends even if the handler does nothing.
    other->RemoveFreeNotification(this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  // FOwner is null here when the owner itself is deleting this component, since DestroyComponents
  // unlinks it first; otherwise the owner must forget the pointer now.
  if (FOwner) FOwner->RemoveComponent(this);
}

// Uniqueness is checked only among the owner's components, and an empty name is exempt, so several
// components may be unnamed.
void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (FOwner && !name.empty()) {
    TComponent* same = FOwner->FindComponent(name);
    // The search ignores case and may find this very component, so renaming Edit1 to edit1 is
    // allowed.
    if (same && same != this) throw EComponentError(Format("A component named %s already exists", name));
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents) {
    const std::string& n = c->Name();
    // Equal sizes are checked first because std::equal reads as many characters of name as n has.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return c;
  }
  return nullptr;
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  std::erase(FComponents, AComponent);
}

// A component has at most one owner, so it leaves the old one, with the usual announcement, before
// joining this one. The opInsert news goes out after linking, so the newcomer hears of its own
// insertion as well.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  // What a form designer places is being designed too.
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Announced while AComponent is still in the list, so it is told of its own removal too. The
  // component is only unlinked, not deleted; the caller then holds it.
  Notification(AComponent, TOperation::opRemove);
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  // The list is read afresh on each round because RemoveComponent shrinks it and handlers may
  // remove more. Unlinking before the delete also keeps the destructor from calling back into this
  // owner.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    // Announce the removal to the siblings first, so none keeps a reference to it.
    RemoveComponent(last);
    delete last;
  }
}

void TComponent::Destroying() {
  // The flag doubles as a guard: a subtree already marked is not walked again when its own
  // destructor calls this.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

// The link is stored on both sides, so whichever component dies first tells the other and
// disappears from its list. Null and self are ignored, and asking twice adds no second entry.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  std::erase(FFreeNotifies, AComponent);
  if (AComponent) std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::BeginLoading() { FComponentState.Include(csLoading); }

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

// Sets or clears the flag through the whole owned subtree, whereas insertion into a designing
// owner only ever sets it.
void TComponent::SetDesigning(bool value) {
  if (value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The free-notification link to the leaving component is dropped here, so an override should
  // call this base version to keep the lists and the pass-down working.
  if (Operation == TOperation::opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A handler may remove components, so walk a copy.
  std::vector<TComponent*> owned = FComponents;
  for (TComponent* c : owned) c->Notification(AComponent, Operation);
}

// ---- TStrings

void TStrings::Put(int index, const std::string& s) {
  // Replacing the last line works too: with three lines, deleting index 2 leaves two, and
  // inserting at 2 then appends.
  Delete(index);
  Insert(index, s);
}

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

// Linear search by case-insensitive comparison; the first match wins and -1 means none.
int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiCompareText(Get(i), s) == 0) return i;
  return -1;
}

void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  for (int i = 0; i < strings.Count(); ++i) Add(strings.Get(i));
  EndUpdate();
}

void TStrings::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TStrings*>(&source);
  // A source that holds no lines is handed to the base, which throws EConvertError. Assigning a
  // list to itself returns early, because Clear would otherwise wipe the source.
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  if (other == this) return;
  BeginUpdate();
  Clear();
  // AddStrings opens its own nested update, which only moves the counter from 1 to 2 and back, so
  // SetUpdateState is called once at each end.
  AddStrings(*other);
  EndUpdate();
}

std::string TStrings::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

// For "a\r\n\r\nb" the breaks are found at 1 and 3, giving "a", an empty line and "b". The loop
// stops when start reaches the end of the text, so the output of Text comes back with the same
// number of lines.
void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  Clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      Add(text.substr(start));
      break;
    }
    Add(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one break; without this step the LF would produce an extra empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  EndUpdate();
}

std::vector<std::string> TStrings::ToVector() const {
  std::vector<std::string> lines;
  lines.reserve(Count());
  for (int i = 0; i < Count(); ++i) lines.push_back(Get(i));
  return lines;
}

void TStrings::BeginUpdate() {
  // Only the outermost call reports the change of state; nested ones just count.
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // A surplus EndUpdate is ignored, so the counter cannot go below zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

// ---- TStringList

int AnsiCompareText(const std::string& a, const std::string& b) {
  // Each thread builds its own collator on first use and keeps it, which spares the setup on every
  // comparison made while sorting or searching.
  static thread_local QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  int r = collator.compare(QString::fromLocal8Bit(a.data(), a.size()), QString::fromLocal8Bit(b.data(), b.size()));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

TStringList::TStringList(std::initializer_list<std::string> lines) : FList(lines) {}

// The limit is inclusive. Insert passes Count(), so a line may go right after the last one; the
// others pass Count() - 1, which is -1 for an empty list and refuses every index.
void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit) throw EStringListError(Format("List index out of bounds (%d)", index));
}

std::string TStringList::Get(int index) const {
  CheckIndex(index, Count() - 1);
  return FList[index];
}

void TStringList::Put(int index, const std::string& s) {
  // Writing at a chosen index could break the order that Find relies on, so a sorted list takes
  // new lines through Add alone.
  if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
  CheckIndex(index, Count() - 1);
  FList[index] = s;
}

void TStringList::Insert(int index, const std::string& s) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted string list");
  CheckIndex(index, Count());
  FList.insert(FList.begin() + index, s);
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  FList.erase(FList.begin() + index);
}

void TStringList::Clear() { FList.clear(); }

// An unsorted list appends and ignores the duplicates setting. A sorted one inserts where Find
// points, and lines differing only in case count as duplicates there. With dupIgnore the index of
// the line already present is returned.
int TStringList::Add(const std::string& s) {
  if (!FSorted) {
    FList.push_back(s);
    return Count() - 1;
  }
  int index = 0;
  if (Find(s, index)) {
    switch (FDuplicates) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EStringListError("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  FList.insert(FList.begin() + index, s);
  return index;
}

int TStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

// Needs a list ordered by AnsiCompareText. Under dupAccept the search goes on leftwards after a
// hit: for "b" in a, b, b, c it hits index 1, looks at 0 and ends with index 1, the first equal
// line. When nothing matches, index is the place that keeps the order, Count() at most.
bool TStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = AnsiCompareText(FList[mid], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // With unique lines one hit is enough; lo = mid exceeds hi = mid - 1, which ends the loop
        // on the hit.
        if (FDuplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  // Sorting comes before the flag is set, so the binary search is not used on unordered lines.
  // Turning the flag off leaves the order as it is.
  if (value) Sort();
  FSorted = value;
}

void TStringList::Sort() {
  // The stable sort keeps lines that compare equal, such as those differing only in case, in their
  // earlier order.
  std::stable_sort(FList.begin(), FList.end(),
                   [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
}

// ---- streams

std::int64_t TStream::Size() {
  std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source from its start; any other count is taken from the source's
// current position. 150000 bytes go over in blocks of 65536, 65536 and 18928. A short source
// raises EReadError, and blocks already written stay in the target.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::int64_t done = 0;
  char buf[65536];
  while (done < count) {
    std::int64_t n = std::min<std::int64_t>(sizeof buf, count - done);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    done += n;
  }
  return done;
}

std::int64_t TCappedStream::Write(const void* buffer, std::int64_t count) {
  // Compares by subtraction so that position plus count cannot overflow. With a limit of 100 and
  // the target at 90, ten bytes pass and eleven throw before anything is written.
  if (count > 0 && (count > FLimit || FTarget.Position() > FLimit - count)) throw EWriteError(FMessage);
  return FTarget.Write(buffer, count);
}

namespace {

// O_EXCL with O_CREAT makes the open fail with EEXIST if anything bears the name, even a dangling
// symbolic link.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// A new file of that name, never one reached through a link: whatever stands there (a file,
// a symbolic or hard link planted by someone else) is removed and the file made anew, so no
// write lands in a file elsewhere. Where the folder forbids the removal, a plain file of one
// name only is emptied in place, as creation always did.
int CreateNoFollow(const std::string& fileName) {
  // Someone re-planting the name between removal and creation gets a few rounds, not forever.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(fileName.c_str(), kCreateFlags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    // ENOENT means the name vanished in the meantime, so creation is simply tried again.
    if (::unlink(fileName.c_str()) == 0 || errno == ENOENT) continue;
    // Only a refused removal leads to reusing the file in place; other errors are reported as they
    // are.
    if (errno != EACCES && errno != EPERM) return -1;
    fd = ::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The checks look at the opened descriptor, not the name, so they hold even if the name is
    // replaced meanwhile. Truncation stands last, so a file that fails a check keeps its content.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      // Set after close, which may itself change errno.
      errno = EACCES;
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  // Must be tested before the mask below, since 0xFFFF & 3 is 3 and would end up as read-only.
  if (mode == fmCreate) {
    FHandle = CreateNoFollow(fileName);
    if (FHandle < 0) throw EFCreateError(Format("Cannot create file %s", fileName));
    return;
  }
  int flags = O_CLOEXEC;
  // Only the two low bits pick the access: fmOpenReadWrite with fmShareDenyWrite is 0x0022, and
  // 0x0022 & 3 is 2, read and write.
  switch (mode & 3) {
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
  }
  FHandle = ::open(fileName.c_str(), flags);
  struct stat st;
  // POSIX lets a directory be opened for reading, so it is turned away here. The handle is closed
  // by hand because a destructor does not run when its constructor throws.
  if (FHandle >= 0 && ::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
  }
  if (FHandle < 0) throw EFOpenError(Format("Cannot open file %s", fileName));
}

std::unique_ptr<TFileStream> TFileStream::CreateUnique(const std::string& Folder, const std::string& Prefix,
                                                       const std::string& Suffix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  std::string folder = IncludeTrailingPathDelimiter(Folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + Prefix;
    // The array's size includes the terminating zero, hence the minus one: 62 characters to choose
    // from.
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    name += Suffix;
    int fd = ::open(name.c_str(), kCreateFlags, 0666);
    if (fd >= 0) return std::unique_ptr<TFileStream>(new TFileStream(name, fd));
    // Only a taken name is worth another try; a missing or read-only folder would fail for each
    // name alike.
    if (errno != EEXIST) break;
  }
  throw EFCreateError(Format("Cannot create file %s", folder + Prefix + "*" + Suffix));
}

// Takes over an open handle, which the destructor then closes.
TFileStream::TFileStream(std::string fileName, int handle) : FFileName(std::move(fileName)), FHandle(handle) {}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Keeps reading until count is reached, so a result below count means end of file or an error.
// Calls interrupted by a signal are repeated.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Partial writes are continued from where they stopped. A full disk or exceeded quota throws;
// other failures return the bytes written so far, which WriteBuffer turns into an EWriteError.
std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // The one write failure a user can mend, so the message says which disk to clear.
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
      const std::size_t slash = FFileName.rfind('/');
      // Gives "/data" for "/data/a.bin", "/" for "/a.bin" and "." for a bare "a.bin".
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FFileName.substr(0, slash);
      throw EWriteError("Stream write error: the disk holding " + folder + " is full");
    }
    if (n <= 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle, offset, whence);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // A position past the end makes the difference negative, which the clamp turns into 0 bytes.
  // With 10 bytes held and the position at 8, a request for 5 yields 2.
  std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(FData.size()) - FPosition, 0, count);
  if (n > 0) std::copy_n(FData.data() + FPosition, n, static_cast<char*>(buffer));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end fills the gap with zero bytes: 3 bytes held, position 5 and 2 bytes
  // written make 7, with bytes 3 and 4 zero.
  if (FPosition + count > static_cast<std::int64_t>(FData.size())) FData.resize(FPosition + count);
  std::copy_n(static_cast<const char*>(buffer), count, FData.data() + FPosition);
  FPosition += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? FPosition
                                                         : static_cast<std::int64_t>(FData.size());
  // The position cannot go below 0 but may pass the end; the data grows only on the next write. In
  // 10 bytes, -4 from the end gives 6 and -20 gives 0.
  FPosition = std::max<std::int64_t>(0, base + offset);
  return FPosition;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

namespace {
// A static inside a function is built on first call, so initialisers of other globals may already
// use it.
std::string& TitleStore() {
  static std::string title;
  return title;
}
}  // namespace

const std::string& ApplicationTitle() { return TitleStore(); }
void SetApplicationTitle(const std::string& value) { TitleStore() = value; }

namespace {
std::string& ProgramFileStore() {
  static std::string file;
  return file;
}
}  // namespace

// The path's bytes as the system has them: the toolkit's text would lose a folder name that
// is not UTF-8.
std::string ProgramFileName() {
  if (!ProgramFileStore().empty()) return ProgramFileStore();
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no terminator and cuts silently, so a result that fills the whole buffer may be
  // incomplete and is passed over for Qt's answer.
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) return path.substr(0, static_cast<std::size_t>(n));
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
  return {};
}
void SetProgramFileName(const std::string& value) { ProgramFileStore() = value; }

std::string ProgramFolder() { return ExtractFilePath(ProgramFileName()); }

void StartCoreApplication(int& argc, char** argv) {
  if (QCoreApplication::instance()) return;
  // Qt keeps the references to argc and argv, so both must outlive the application object. An
  // application made elsewhere is left in place by the check above.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

}  // namespace vcl
