#pragma once
// TRAR extracts the files of a RAR archive into a folder through RARLAB's UnRAR library,
// which it loads by name at run time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/DynLib.h"

namespace installer {

// ---- the library's interface, declared from its published layout

constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_SMALL_BUF = 20;
constexpr int ERAR_UNKNOWN = 21;
constexpr int ERAR_MISSING_PASSWORD = 22;
constexpr int ERAR_EREFERENCE = 23;
constexpr int ERAR_BAD_PASSWORD = 24;

// TRAR's own code: the library is not loaded.
constexpr int RAR_DLL_NOT_LOADED = 50;

constexpr unsigned RAR_OM_LIST = 0;
constexpr unsigned RAR_OM_EXTRACT = 1;

constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;

constexpr int RAR_VOL_ASK = 0;
constexpr int RAR_VOL_NOTIFY = 1;

constexpr unsigned RHDF_SPLITBEFORE = 0x01;
constexpr unsigned RHDF_SPLITAFTER = 0x02;
constexpr unsigned RHDF_ENCRYPTED = 0x04;
constexpr unsigned RHDF_SOLID = 0x10;
constexpr unsigned RHDF_DIRECTORY = 0x20;

#pragma pack(push, 1)

struct RARHeaderData {
  char ArcName[260];
  char FileName[260];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int UnpSize;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime;
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
};

// The extended header carries the high words of the sizes and names of up to 1023 bytes; the
// long-name field (FileNameEx) is filled by libraries of version 7 on and left alone by older
// ones, which keep it as reserved space.
struct RARHeaderDataEx {
  char ArcName[1024];
  wchar_t ArcNameW[1024];
  char FileName[1024];
  wchar_t FileNameW[1024];
  unsigned int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  unsigned int HostOS;
  unsigned int FileCRC;
  unsigned int FileTime;
  unsigned int UnpVer;
  unsigned int Method;
  unsigned int FileAttr;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
  unsigned int DictSize;
  unsigned int HashType;
  char Hash[32];
  unsigned int RedirType;
  wchar_t* RedirName;
  unsigned int RedirNameSize;
  unsigned int DirTarget;
  unsigned int MtimeLow;
  unsigned int MtimeHigh;
  unsigned int CtimeLow;
  unsigned int CtimeHigh;
  unsigned int AtimeLow;
  unsigned int AtimeHigh;
  wchar_t* ArcNameEx;
  unsigned int ArcNameExSize;
  wchar_t* FileNameEx;
  unsigned int FileNameExSize;
  unsigned int Reserved[982];
};

struct RAROpenArchiveData {
  char* ArcName;
  unsigned int OpenMode;
  unsigned int OpenResult;
  char* CmtBuf;
  unsigned int CmtBufSize;
  unsigned int CmtSize;
  unsigned int CmtState;
};

#pragma pack(pop)

static_assert(sizeof(RARHeaderData) == 576, "the library's header record on this platform");
static_assert(sizeof(RARHeaderDataEx) == 2 * 1024 + 2 * 1024 * sizeof(wchar_t) + 11 * 4 + sizeof(char*) + 5 * 4 + 32 +
                                             4 + sizeof(wchar_t*) + 2 * 4 + 6 * 4 + 2 * (sizeof(wchar_t*) + 4) +
                                             982 * 4,
              "the library's extended header record is byte-packed");
static_assert(sizeof(RAROpenArchiveData) == 36, "the library's open record on this platform");

extern "C" {
using CHANGEVOLPROC = int (*)(char* ArcName, int Mode);
using PROCESSDATAPROC = int (*)(unsigned char* Addr, int Size);
}

// ---- the component

// The archive comment as OnComment receives it.
struct TComment {
  std::int32_t length = 0;  // bytes the library reported
  char text[65536] = {};
};

using TProcessDataProcN =
    std::function<int(vcl::TObject* Sender, unsigned char* Addr, int BlockSize, std::int64_t Position)>;
using TChangeVolProcN = std::function<int(vcl::TObject* Sender, char* ArcName, int Mode)>;
using TErrorProc = std::function<void(vcl::TObject* Sender, int Error)>;
using TCommentProc = std::function<void(vcl::TObject* Sender, const TComment& Comment)>;
using TListFileProc = std::function<void(vcl::TObject* Sender, RARHeaderData ListedFile)>;
using TFileBeingExtracted = std::function<void(vcl::TObject* Sender, RARHeaderData eFile)>;
using TFileExtracted = std::function<void(vcl::TObject* Sender, RARHeaderData eFile, bool Result)>;
using TFileBeingTested = std::function<void(vcl::TObject* Sender, RARHeaderData eFile)>;
using TFileTested = std::function<void(vcl::TObject* Sender, RARHeaderData eFile, bool Result)>;
using TReqPassword = std::function<void(vcl::TObject* Sender, RARHeaderData eFile, std::string& Password)>;

class TRAR : public vcl::TComponent {
public:
  // Loads the library; a failed load shows only in LoadedDLL and as code 50 from Extract.
  explicit TRAR(vcl::TComponent* AOwner);
  ~TRAR() override;

  // Extracts the selected files below TargetDir. True when every file processed succeeded;
  // failures reach OnError with their code, never as an exception.
  bool Extract();
  // Reads every header without unpacking anything and raises OnListFile for each; failures
  // reach OnError as in Extract. True when the archive was read to its end.
  bool List();

  const std::string& ArchiveName() const { return FArchiveName; }
  void SetArchiveName(const std::string& value) { FArchiveName = value; }
  // Empty: every file. Otherwise the stored names (folder part included, any letter case).
  vcl::TStringList& FilesToExtract() { return FFilesToExtract; }
  void SetFilesToExtract(const vcl::TStrings& value) { FFilesToExtract.Assign(value); }
  vcl::TStringList& FilesToTest() { return FFilesToTest; }
  void SetFilesToTest(const vcl::TStrings& value) { FFilesToTest.Assign(value); }
  const std::string& TargetDir() const { return FTargetDir; }
  void SetTargetDir(const std::string& value) { FTargetDir = value; }
  // Read once per header: a running Extract ends before the next file.
  bool Stop() const { return FStop; }
  void SetStop(bool value) { FStop = value; }
  bool LoadedDLL() const { return FLoadedDLL; }

  // The exact sizes of the file whose header was read last. The header record's 32-bit
  // sizes read 0xFFFFFFFF for a file of 4 GiB or more.
  std::uint64_t UnpSize64() const { return FUnpSize64; }
  std::uint64_t PackSize64() const { return FPackSize64; }
  // The whole stored name of the file whose header was read last, folder part included. The
  // header record's field holds 259 bytes of it, the extended one 1023; a longer name comes
  // whole only from a library that has the long-name field (NameCut says when it did not).
  const std::string& FileName() const { return FFileName; }
  bool NameCut() const { return FNameCut; }
  // The longest name the extended header's own field holds.
  static constexpr std::size_t kExtendedNameMax = sizeof(RARHeaderDataEx::FileName) - 1;
  // The system's error number after the library's last call to unpack a file (0 when it
  // set none): why a file could not be created or written.
  int LastOSError() const { return FLastOSError; }

  TProcessDataProcN OnProcessData;
  TChangeVolProcN OnVolumeChange;
  TErrorProc OnError;
  TCommentProc OnComment;
  TListFileProc OnListFile;
  TFileBeingExtracted OnExtracting;
  TFileExtracted OnExtract;
  TFileBeingTested OnTesting;
  TFileTested OnTested;
  TReqPassword OnReqPassword;

  // The folder searched for the library before the system's search; the program folder
  // unless set (tests point it at stand-in libraries). Read by the constructor.
  static void SetLibraryFolder(const std::string& folder);
  static std::string LibraryFolder();
  // Off, only the library folder is searched: stands for a machine without the library.
  static void SetLibrarySystemSearch(bool enabled);

private:
  bool ReadyToOpen();
  friend int ProcessDataCallback(unsigned char* Addr, int Size);
  friend int ChangeVolCallback(char* ArcName, int Mode);

  struct TEntryPoints {
    void* (*RAROpenArchive)(RAROpenArchiveData*) = nullptr;
    int (*RARCloseArchive)(void*) = nullptr;
    int (*RARReadHeader)(void*, RARHeaderData*) = nullptr;
    int (*RARProcessFile)(void*, int, char*, char*) = nullptr;
    void (*RARSetChangeVolProc)(void*, CHANGEVOLPROC) = nullptr;
    void (*RARSetProcessDataProc)(void*, PROCESSDATAPROC) = nullptr;
    void (*RARSetPassword)(void*, char*) = nullptr;
    // Optional: gives the sizes' high words where the library has it.
    int (*RARReadHeaderEx)(void*, RARHeaderDataEx*) = nullptr;
  };

  void LoadLibrary();
  int ReadHeader(void* handle, RARHeaderData& header);
  void Error(int code);

  vcl::HMODULE FDLLHandle = nullptr;
  bool FLoadedDLL = false;
  TEntryPoints FEntry;
  std::string FArchiveName;
  std::string FTargetDir;
  vcl::TStringList FFilesToExtract;
  vcl::TStringList FFilesToTest;
  bool FStop = false;
  // 64-bit so that files of 2 GiB and more count on correctly.
  std::int64_t FPosition = 0;
  std::uint64_t FUnpSize64 = 0;
  std::uint64_t FPackSize64 = 0;
  int FLastOSError = 0;
  std::string FFileName;
  bool FNameCut = false;
  std::vector<wchar_t> FLongName;
  TComment FComment;
  // The library's 14 KiB header record, zeroed once and refilled for every file.
  std::unique_ptr<RARHeaderDataEx> FHeaderEx;
};

// The component whose Extract started last; the library's callbacks reach it through this.
TRAR* ActiveRAR();

}  // namespace installer
