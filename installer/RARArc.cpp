#include "installer/RARArc.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <utility>

#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

namespace {

// The platform's names for "UnRAR.dll"; the unversioned one comes only with the
// development package.
constexpr const char* kLibraryNames[] = {"libunrar.so", "libunrar.so.5"};

constexpr unsigned kCommentBufSize = 65535;

bool gLibraryFolderSet = false;
std::string gLibraryFolder;
bool gSystemSearch = true;

TRAR* gActiveRAR = nullptr;

// An exception of a handler called from inside the library is held here and thrown again
// once the library has returned: it must not unwind through the library's frames.
std::exception_ptr gCallbackException;

void CopyName(char* to, std::size_t toSize, const char* from, std::size_t fromSize) {
  std::size_t n = strnlen(from, fromSize);
  if (n > toSize - 1) n = toSize - 1;
  std::memcpy(to, from, n);
  std::memset(to + n, 0, toSize - n);
}

unsigned int Size32(unsigned int low, unsigned int high) { return high ? 0xFFFFFFFFu : low; }

// The longest name the library keeps for a file (its own path limit).
constexpr std::size_t kLongNameMax = 2048;

std::string LongName(const wchar_t* wide) {
  std::string name;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const wchar_t* c = wide; *c; ++c) {
    std::size_t n = std::wcrtomb(bytes, *c, &state);
    if (n == static_cast<std::size_t>(-1)) return {};
    name.append(bytes, n);
  }
  return name;
}

}  // namespace

TRAR* ActiveRAR() { return gActiveRAR; }

int ProcessDataCallback(unsigned char* Addr, int Size) {
  TRAR* rar = gActiveRAR;
  if (!rar || !rar->OnProcessData || gCallbackException) return gCallbackException ? 0 : 1;
  rar->FPosition += Size;
  try {
    return rar->OnProcessData(rar, Addr, Size, rar->FPosition);
  } catch (...) {
    gCallbackException = std::current_exception();
    return 0;
  }
}

int ChangeVolCallback(char* ArcName, int Mode) {
  TRAR* rar = gActiveRAR;
  if (gCallbackException) return 0;
  // Without a handler the library's own default holds: go on after a notice, give up on a
  // missing volume.
  if (!rar || !rar->OnVolumeChange) return Mode == RAR_VOL_NOTIFY ? 1 : 0;
  try {
    return rar->OnVolumeChange(rar, ArcName, Mode);
  } catch (...) {
    gCallbackException = std::current_exception();
    return 0;
  }
}

void TRAR::SetLibraryFolder(const std::string& folder) {
  gLibraryFolder = folder;
  gLibraryFolderSet = true;
}

std::string TRAR::LibraryFolder() {
  return gLibraryFolderSet ? gLibraryFolder : vcl::ExtractFilePath(vcl::GetModuleFileName());
}

void TRAR::SetLibrarySystemSearch(bool enabled) { gSystemSearch = enabled; }

TRAR::TRAR(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FFilesToExtract.SetSorted(true);
  FFilesToTest.SetSorted(true);
  bool designing =
      ComponentState().Contains(vcl::csDesigning) || (AOwner && AOwner->ComponentState().Contains(vcl::csDesigning));
  if (!designing) LoadLibrary();
}

TRAR::~TRAR() {
  if (gActiveRAR == this) gActiveRAR = nullptr;
  if (FDLLHandle) vcl::FreeLibrary(FDLLHandle);
}

void TRAR::LoadLibrary() {
  // Each component calls the entry points of its own load, so a later component whose
  // load failed cannot take them from one that succeeded.
  FEntry = {};
  std::string folder = LibraryFolder();
  if (!folder.empty()) {
    for (const char* name : kLibraryNames) {
      FDLLHandle = vcl::LoadLibrary(vcl::IncludeTrailingPathDelimiter(folder) + name);
      if (FDLLHandle) break;
    }
  }
  if (!FDLLHandle && gSystemSearch) {
    for (const char* name : kLibraryNames) {
      FDLLHandle = vcl::LoadLibrary(name);
      if (FDLLHandle) break;
    }
  }
  FLoadedDLL = FDLLHandle != nullptr;

  auto resolve = [this](auto& entry, const char* name) { return vcl::GetProcAddress(FDLLHandle, name, entry); };
  bool all = resolve(FEntry.RAROpenArchive, "RAROpenArchive");
  all = resolve(FEntry.RARCloseArchive, "RARCloseArchive") && all;
  all = resolve(FEntry.RARReadHeader, "RARReadHeader") && all;
  all = resolve(FEntry.RARProcessFile, "RARProcessFile") && all;
  all = resolve(FEntry.RARSetChangeVolProc, "RARSetChangeVolProc") && all;
  all = resolve(FEntry.RARSetProcessDataProc, "RARSetProcessDataProc") && all;
  all = resolve(FEntry.RARSetPassword, "RARSetPassword") && all;
  resolve(FEntry.RARReadHeaderEx, "RARReadHeaderEx");
  if (!all) FLoadedDLL = false;
}

void TRAR::Error(int code) {
  if (OnError) OnError(this, code);
}

int TRAR::ReadHeader(void* handle, RARHeaderData& header) {
  if (!FEntry.RARReadHeaderEx) {
    int result = FEntry.RARReadHeader(handle, &header);
    FUnpSize64 = header.UnpSize;
    FPackSize64 = header.PackSize;
    FFileName.assign(header.FileName, strnlen(header.FileName, sizeof header.FileName));
    FNameCut = FFileName.size() >= sizeof header.FileName - 1;
    return result;
  }
  // The library asks for a zeroed record: it fills the header's fields and leaves the reserved
  // ones and the comment and link buffers (none given) as they are, so one zeroing will do.
  if (!FHeaderEx) {
    FHeaderEx = std::make_unique<RARHeaderDataEx>();
    FLongName.assign(kLongNameMax + 1, L'\0');
  }
  RARHeaderDataEx* ex = FHeaderEx.get();
  FLongName[0] = L'\0';
  ex->FileNameEx = FLongName.data();
  ex->FileNameExSize = static_cast<unsigned int>(FLongName.size());
  int result = FEntry.RARReadHeaderEx(handle, ex);
  if (result != ERAR_SUCCESS) return result;
  FFileName.assign(ex->FileName, strnlen(ex->FileName, sizeof ex->FileName));
  FNameCut = FFileName.size() >= kExtendedNameMax;
  if (FLongName[0] != L'\0') {
    // The long field is wide: the name in the multibyte form the library itself writes to the
    // disk in this locale.
    FLongName.back() = L'\0';
    std::string name = LongName(FLongName.data());
    if (!name.empty()) {
      FFileName = name;
      FNameCut = false;
    }
  }
  CopyName(header.ArcName, sizeof header.ArcName, ex->ArcName, sizeof ex->ArcName);
  CopyName(header.FileName, sizeof header.FileName, ex->FileName, sizeof ex->FileName);
  header.Flags = ex->Flags;
  header.PackSize = Size32(ex->PackSize, ex->PackSizeHigh);
  header.UnpSize = Size32(ex->UnpSize, ex->UnpSizeHigh);
  header.HostOS = ex->HostOS;
  header.FileCRC = ex->FileCRC;
  header.FileTime = ex->FileTime;
  header.UnpVer = ex->UnpVer;
  header.Method = ex->Method;
  header.FileAttr = ex->FileAttr;
  header.CmtSize = ex->CmtSize;
  header.CmtState = ex->CmtState;
  FUnpSize64 = (std::uint64_t{ex->UnpSizeHigh} << 32) | ex->UnpSize;
  FPackSize64 = (std::uint64_t{ex->PackSizeHigh} << 32) | ex->PackSize;
  return result;
}

// Both passes over the archive need the library and a name; each failure is reported once.
bool TRAR::ReadyToOpen() {
  if (!FLoadedDLL) {
    Error(RAR_DLL_NOT_LOADED);
    return false;
  }
  if (FArchiveName.empty()) {
    Error(ERAR_BAD_ARCHIVE);
    return false;
  }
  return true;
}

bool TRAR::Extract() {
  if (!ReadyToOpen()) return false;
  gActiveRAR = this;
  gCallbackException = nullptr;
  bool result = true;

  std::string arcName = FArchiveName;
  std::memset(FComment.text, 0, sizeof FComment.text);
  RAROpenArchiveData open{};
  open.ArcName = arcName.data();
  open.OpenMode = RAR_OM_EXTRACT;
  open.CmtBuf = FComment.text;
  open.CmtBufSize = kCommentBufSize;
  void* handle = FEntry.RAROpenArchive(&open);
  FComment.length = static_cast<std::int32_t>(open.CmtSize);

  // Closed on every path from here, also when a handler throws.
  struct Closer {
    TRAR* rar;
    void* handle;
    ~Closer() {
      if (handle) rar->FEntry.RARCloseArchive(handle);
    }
  } closer{this, handle};

  std::string target = FTargetDir;
  // Only the folder goes to the library: with no destination name it strips "../" and a
  // leading "/" from stored names, so they stay below the folder.
  char* destPath = target.empty() ? nullptr : target.data();

  if (open.OpenResult != ERAR_SUCCESS) {
    if (handle) {
      closer.handle = nullptr;
      FEntry.RARCloseArchive(handle);
    }
    Error(static_cast<int>(open.OpenResult));
    return false;
  }
  if (open.CmtState == 1 && OnComment) OnComment(this, FComment);
  if (OnVolumeChange) FEntry.RARSetChangeVolProc(handle, ChangeVolCallback);

  RARHeaderData header{};
  header.CmtBuf = FComment.text;
  header.CmtBufSize = kCommentBufSize;
  if (OnProcessData) FEntry.RARSetProcessDataProc(handle, ProcessDataCallback);

  auto processFile = [&](int operation) {
    errno = 0;
    int code = FEntry.RARProcessFile(handle, operation, destPath, nullptr);
    FLastOSError = code == ERAR_SUCCESS ? 0 : errno;
    if (gCallbackException) std::rethrow_exception(std::exchange(gCallbackException, nullptr));
    return code;
  };

  // One password for the whole run, offered again at each encrypted file.
  std::string password;
  int headerResult = ReadHeader(handle, header);
  while (headerResult == ERAR_SUCCESS) {
    const std::string& name = FFileName;
    if (FStop) {
      FStop = false;
      return result;
    }
    bool selected = FFilesToExtract.Count() == 0 || FFilesToExtract.IndexOf(name) >= 0;
    if (!selected) {
      int code = processFile(RAR_SKIP);
      if (code != ERAR_SUCCESS) {
        Error(code);
        return false;
      }
    } else {
      if (OnExtracting) OnExtracting(this, header);
      FPosition = 0;
      if ((header.Flags & RHDF_ENCRYPTED) && OnReqPassword) {
        OnReqPassword(this, header, password);
        if (!password.empty()) {
          std::string copy = password;
          FEntry.RARSetPassword(handle, copy.data());
        }
      }
      int code = processFile(RAR_EXTRACT);
      if (OnExtract) OnExtract(this, header, code == ERAR_SUCCESS);
      if (code != ERAR_SUCCESS) {
        result = false;
        Error(code);
        // A file that cannot be created or whose data is broken costs only that file.
        if (code != ERAR_ECREATE && code != ERAR_BAD_DATA) return false;
      }
    }
    headerResult = ReadHeader(handle, header);
  }
  // Any header failure other than the end of the archive leaves files unread: reported,
  // and the run has not succeeded.
  if (headerResult != ERAR_END_ARCHIVE) {
    result = false;
    Error(headerResult);
  }
  return result;
}

bool TRAR::List() {
  if (!ReadyToOpen()) return false;
  gActiveRAR = this;
  std::string arcName = FArchiveName;
  RAROpenArchiveData open{};
  open.ArcName = arcName.data();
  open.OpenMode = RAR_OM_LIST;
  void* handle = FEntry.RAROpenArchive(&open);
  if (open.OpenResult != ERAR_SUCCESS) {
    if (handle) FEntry.RARCloseArchive(handle);
    Error(static_cast<int>(open.OpenResult));
    return false;
  }
  struct Closer {
    TRAR* rar;
    void* handle;
    ~Closer() { rar->FEntry.RARCloseArchive(handle); }
  } closer{this, handle};
  RARHeaderData header{};
  int headerResult = ReadHeader(handle, header);
  while (headerResult == ERAR_SUCCESS) {
    if (OnListFile) OnListFile(this, header);
    int code = FEntry.RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
    if (code != ERAR_SUCCESS) {
      Error(code);
      return false;
    }
    headerResult = ReadHeader(handle, header);
  }
  if (headerResult != ERAR_END_ARCHIVE) {
    Error(headerResult);
    return false;
  }
  return true;
}

}  // namespace installer
