/*
 * Builds, writes, reads and extends the text record of an install, and hashes the files it names.
 * RecordEntries makes the list from the archive's entries as they stand below an open folder,
 * ManifestText turns a list into text and WriteManifestAt puts that into a new file;
 * ReadManifestAt and ParseManifest go the other way. AddGroupToManifest does the full circle under
 * the folder's lock: read, parse, exchange the group entries, write under a temporary name and
 * rename. Names from the archive are resolved through OpenParentAt, one folder at a time, so that
 * no link on the way is followed.
 */
#include "installer/InstallManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/shell/SafeFile.h"
#include "suite/Digest.h"

namespace installer {

namespace {

// ParseManifest wants the first line to equal this exactly, so changing it makes the manifests
// already on disk unreadable.
constexpr const char* kHeader = "Kelvoran install manifest 1";

// Keeps tabs and line feeds out of the names, as they part the fields and the lines. A name of a,
// tab, b is written as the four characters a, backslash, t, b; a real backslash is doubled so that
// Unescaped can tell the two apart.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool Unescaped(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps on to the character after the backslash; a backslash at the very end has none and
    // makes the text invalid.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        // An escape that Escaped does not write is refused, and ParseManifest then reports the
        // line.
        return false;
    }
  }
  return true;
}

// Empty fields are kept, so there is one field more than there are tabs and f[0] exists for any
// line. A doubled tab therefore changes the count, and ParseManifest refuses the line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

bool Size(const std::string& text, std::uint64_t& size) {
  // strtoull alone would also take blanks and a sign. The largest 64-bit value,
  // 18446744073709551615, has 20 digits; a greater number of 20 digits passes this test and is
  // caught by the ERANGE that strtoull leaves in errno, which is why errno is cleared first.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  size = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

std::string ManifestText(const std::vector<TManifestEntry>& entries) {
  std::string text = std::string(kHeader) + "\n";
  for (const TManifestEntry& e : entries) {
    switch (e.Kind) {
      case TManifestEntry::mkFolder:
        text += "folder\t" + Escaped(e.Name);
        break;
      case TManifestEntry::mkFile:
        text += "file\t" + std::to_string(e.Size) + "\t" + e.Sha256 + "\t" + Escaped(e.Name);
        break;
      case TManifestEntry::mkLink:
        text += "link\t" + Escaped(e.Target) + "\t" + Escaped(e.Name);
        break;
      case TManifestEntry::mkGroup:
        text += "group\t" + std::to_string(e.Size) + "\t" + e.Sha256 + "\t" + Escaped(e.Name);
        break;
    }
    text += "\n";
  }
  return text;
}

bool ReadManifestAt(int dir, std::string& text) {
  text.clear();
  // Not blocking on a pipe left under the name.
  int fd = ::openat(dir, kManifestName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself; AddGroupToManifest tells this case from
    // the others by it.
    errno = EINVAL;
    return false;
  }
  char buffer[1 << 16];
  ssize_t n = 0;
  // An interrupted read is tried again; the loop ends at 0, the end of the file, or at any other
  // error.
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  // The close may overwrite the reason of a failed read, so it is put aside and set again for the
  // caller.
  const int error = errno;
  ::close(fd);
  errno = error;
  return n == 0;
}

// No manifest, an unreadable one and one with another header all give an empty list. Lines that
// are no entries do not matter here: the group entries that could be parsed are still returned.
std::vector<TManifestEntry> GroupEntriesAt(int dir) {
  std::string text;
  std::vector<TManifestEntry> entries;
  std::vector<std::string> errors;
  if (!ReadManifestAt(dir, text) || !ParseManifest(text, entries, errors)) return {};
  std::erase_if(entries, [](const TManifestEntry& e) { return e.Kind != TManifestEntry::mkGroup; });
  return entries;
}

// False means an empty text or a wrong first line. A bad line further down is added to errors and
// the rest is still parsed, so a caller that needs the whole record must look at errors too.
bool ParseManifest(const std::string& text, std::vector<TManifestEntry>& entries, std::vector<std::string>& errors) {
  entries.clear();
  std::size_t from = 0, number = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    // The last line may lack its line feed; from then lands past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (++number == 1) {
      if (line != kHeader) return false;
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> f = Fields(line);
    TManifestEntry e;
    bool ok = false;
    if (f[0] == "folder" && f.size() == 2) {
      e.Kind = TManifestEntry::mkFolder;
      ok = Unescaped(f[1], e.Name);
    } else if ((f[0] == "file" || f[0] == "group") && f.size() == 4) {
      e.Kind = f[0] == "file" ? TManifestEntry::mkFile : TManifestEntry::mkGroup;
      const auto digest = vcl::ParseSha256Hex(f[2]);
      ok = Size(f[1], e.Size) && digest && Unescaped(f[3], e.Name);
      // As HashFileAt writes it, whatever the case of the digits.
      if (digest) e.Sha256 = vcl::Sha256Hex(*digest);
    } else if (f[0] == "link" && f.size() == 3) {
      e.Kind = TManifestEntry::mkLink;
      ok = Unescaped(f[1], e.Target) && Unescaped(f[2], e.Name);
    }
    // An empty name is an error even when the line has the right fields.
    if (ok && !e.Name.empty())
      entries.push_back(e);
    else
      errors.push_back("line " + std::to_string(number) + ": not an entry");
  }
  return number > 0;
}

// Starts from a duplicate, so root stays the caller's, and the descriptor returned is the caller's
// to close. For lib/x/a.so it opens lib, then x inside it, and leaves a.so in leaf; a path without
// a slash gives root itself. A folder that cannot be opened ends the walk with -1, and leaf is of
// no use then.
int OpenParentAt(int root, const std::string& path, std::string& leaf) {
  int fd = ::dup(root);
  std::size_t from = 0;
  for (std::size_t slash; fd >= 0 && (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    // A leading or doubled slash gives an empty part, which is passed over: /a/b is looked up as
    // a/b below root.
    if (slash == from) continue;
    int next = ::openat(fd, path.substr(from, slash - from).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  leaf = path.substr(from);
  return fd;
}

// size and sha256 are set only after the whole file has been read; a failure leaves them as they
// were.
bool HashFileAt(int dir, const std::string& leaf, std::uint64_t& size, std::string& sha256, std::string& reason) {
  // Not blocking on a pipe someone left under the name: only a regular file is read.
  int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ELOOP ? "a link stands in its place" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is no longer a file";
    ::close(fd);
    return false;
  }
  vcl::TSha256 hash;
  // Static keeps 64 KiB off the stack, and thread_local keeps two threads that hash at once from
  // sharing it.
  static thread_local char buffer[1 << 16];
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    hash.Update(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The count of the bytes hashed, not the size from fstat, so size and digest speak of the same
  // content.
  size = total;
  sha256 = vcl::Sha256Hex(hash.Final());
  return true;
}

// Keeps the archive's order, with each folder ahead of what it holds. written goes by the same
// index as entries; where it is shorter, the files are read instead. The first entry that cannot
// be recorded ends the work, with record filled only up to there.
bool RecordEntries(int root, const std::vector<TArchiveEntry>& entries, const std::vector<TFileDigest>& written,
                   std::vector<TManifestEntry>& record, TInstallFault& fault) {
  record.clear();
  std::set<std::string> folders;
  // Adds the folders above name from the outside in, each once: a/b/c.txt gives a and a/b, and a
  // later a/b/d.txt adds nothing. itself is set when name is a folder too.
  auto addFolders = [&](const std::string& name, bool itself) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      if (slash > 0 && folders.insert(name.substr(0, slash)).second)
        record.push_back({TManifestEntry::mkFolder, name.substr(0, slash)});
    if (itself && folders.insert(name).second) record.push_back({TManifestEntry::mkFolder, name});
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry& a = entries[i];
    addFolders(a.name, a.kind == akFolder);
    if (a.kind == akFolder) continue;
    std::string leaf, reason;
    int parent = OpenParentAt(root, a.name, leaf);
    TManifestEntry e;
    e.Name = a.name;
    bool ok = parent >= 0;
    if (!ok) reason = std::strerror(errno);
    if (ok && a.kind == akLink) {
      e.Kind = TManifestEntry::mkLink;
      std::string target(4096, '\0');
      ssize_t n = ::readlinkat(parent, leaf.c_str(), target.data(), target.size());
      // readlinkat cuts a long target without an error, so a full buffer counts as too long; 4095
      // bytes is the most that is taken.
      ok = n >= 0 && static_cast<std::size_t>(n) < target.size();
      if (ok)
        e.Target = target.substr(0, static_cast<std::size_t>(n));
      else
        reason = n < 0 ? std::strerror(errno) : "its target is too long";
    } else if (ok) {
      e.Kind = TManifestEntry::mkFile;
      struct stat st {};
      // Saves reading the file again, but only when its size on disk agrees: with 100 bytes
      // counted and 90 in the file, HashFileAt reads it.
      const bool counted = i < written.size() && !written[i].Sha256.empty() &&
                           ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                           static_cast<std::uint64_t>(st.st_size) == written[i].Size;
      if (counted) {
        e.Size = written[i].Size;
        e.Sha256 = written[i].Sha256;
      } else {
        ok = HashFileAt(parent, leaf, e.Size, e.Sha256, reason);
      }
    }
    if (parent >= 0) ::close(parent);
    if (!ok) {
      fault = {a.name, "it cannot be recorded for the uninstall: " + reason};
      return false;
    }
    record.push_back(e);
  }
  return true;
}

bool WriteManifestAt(int dir, const std::vector<TManifestEntry>& entries, TInstallFault& fault) {
  const std::string text = ManifestText(entries);
  int fd = ::openat(dir, kManifestName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && shell::WriteAll(fd, text) && ::fsync(fd) == 0;
  // Taken before close and unlinkat, which may change errno.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    fault = {kManifestName, std::strerror(error)};
    // Removes only a file made by this call; when O_EXCL stopped at an existing one, fd is
    // negative and that file stays.
    if (fd >= 0) ::unlinkat(dir, kManifestName, 0);
  }
  return ok;
}

TLockedFolder::~TLockedFolder() {
  // Released by hand because FLock's own destructor runs after this body, when the folder is
  // already closed.
  FLock.Release();
  if (FFd >= 0) ::close(FFd);
}

// Call it once for each object. When the lock is not to be had, the folder stays open until the
// destructor closes it.
bool TLockedFolder::Open(const std::string& folder, TInstallFault& fault) {
  FFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd < 0) {
    fault = {folder, std::strerror(errno)};
    return false;
  }
  std::string why;
  if (FLock.Acquire(FFd, why) == TFolderLock::lkTaken) return true;
  fault = {folder, why};
  return false;
}

// files holds absolute paths. One that cannot be opened or hashed gets no entry and does not fail
// the call; the entries that are not of the group are written back in their order.
bool AddGroupToManifest(const std::string& folder, const std::vector<std::string>& files, TInstallFault& fault) {
  // Nobody installs into the folder while its record changes.
  TLockedFolder locked;
  if (!locked.Open(folder, fault)) return false;
  const int dir = locked.Fd();
  std::string text;
  if (!ReadManifestAt(dir, text)) {
    fault = {folder + "/" + kManifestName, errno == EINVAL ? "it is not a file" : std::strerror(errno)};
    return false;
  }
  std::vector<TManifestEntry> entries;
  std::vector<std::string> errors;
  // Stricter than GroupEntriesAt: the file is written anew from the entries, so a line that was
  // not understood would be lost.
  if (!ParseManifest(text, entries, errors) || !errors.empty()) {
    fault = {folder + "/" + kManifestName, "it is not the manifest this install wrote"};
    return false;
  }
  // Written again, a group replaces its earlier record.
  std::erase_if(entries, [](const TManifestEntry& e) { return e.Kind == TManifestEntry::mkGroup; });
  for (const std::string& file : files) {
    TManifestEntry e{TManifestEntry::mkGroup, file};
    // /usr/share/a.desktop is split into the folder /usr/share and the leaf a.desktop.
    std::string leaf = file.substr(file.rfind('/') + 1), reason;
    int parent = ::open(file.substr(0, file.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = parent >= 0 && HashFileAt(parent, leaf, e.Size, e.Sha256, reason);
    if (parent >= 0) ::close(parent);
    if (ok) entries.push_back(e);
  }
  // A new file renamed over the old one: a reader finds the one or the other, whole.
  const std::string temporary = std::string(".") + kManifestName + ".new";
  ::unlinkat(dir, temporary.c_str(), 0);
  const std::string bytes = ManifestText(entries);
  // O_EXCL would fail on a leftover under the temporary name, hence the unlink before it.
  int out = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok =
      out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(out) == 0;
  int error = errno;
  if (out >= 0) ::close(out);
  // Comes after the sync and the close, so a failed write never reaches the manifest's own name
  // and the old record stands.
  if (ok && ::renameat(dir, temporary.c_str(), dir, kManifestName) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    fault = {folder + "/" + kManifestName, std::strerror(error)};
    ::unlinkat(dir, temporary.c_str(), 0);
  }
  return ok;
}

}  // namespace installer
