#pragma once
// Components, string lists and streams of the VCL's Classes unit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

// The root of the classes that events name as their Sender.
class TObject {
public:
  virtual ~TObject() = default;
};

// The event that tells its handler only who fired it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
public:
  // Copies the content of another object of a compatible class; the base refuses.
  virtual void Assign(const TPersistent& source);
};

enum class TOperation { opInsert, opRemove };

enum TShiftStateFlag : unsigned {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6,
};
// A set of TShiftStateFlag.
using TShiftState = unsigned;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
};

class TComponentState {
public:
  bool Contains(TComponentStateFlag flag) const { return (FBits & flag) != 0; }
  void Include(TComponentStateFlag flag) { FBits |= flag; }
  void Exclude(TComponentStateFlag flag) { FBits &= ~static_cast<unsigned>(flag); }
  bool Empty() const { return FBits == 0; }

private:
  unsigned FBits = 0;
};

// The application's title, which TApplication::Title gives. It is kept apart from the application
// object so that code with no windows can read it (the HTTP components send it as their agent)
// without linking the widget library.
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& value);

// The program's file, which TApplication::ExeName gives, kept apart from the application object
// for the same reason (the IP watch and the working folder are found beside it). Tests run a
// program's code as if it had been started from another folder by naming another file; an empty
// name goes back to the running executable.
std::string ProgramFileName();
void SetProgramFileName(const std::string& value);
// The folder of that file, with its trailing delimiter: where a program finds the files it ships with.
std::string ProgramFolder();

// For a program run without a window: Qt's core application (timers, the IPC client's
// messages), made once and kept until the program ends. No display is needed.
void StartCoreApplication(int& argc, char** argv);

// A component is owned by another one, which destroys it; every insertion and removal
// among the owner's components is announced to all of them through Notification.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);
  const TComponentState& ComponentState() const { return FComponentState; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }
  // The owned component of that name (case-insensitive), or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Destroys every owned component, the last one first.
  void DestroyComponents();
  // Marks the component (and its owned components) as being destroyed.
  void Destroying();

  // Asks to be told, through Notification(opRemove), when AComponent is destroyed,
  // also when it belongs to another owner.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // The stored settings are being read; Loaded ends it.
  void BeginLoading();
  virtual void Loaded();
  void SetDesigning(bool value);

  // Called for insertions into and removals from the owner, and for free-notified
  // components. The base passes the news on to the owned components.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

class EComponentError : public Exception {
public:
  using Exception::Exception;
};

class EStringListError : public Exception {
public:
  using Exception::Exception;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A list of text lines. Its Text holds each line followed by CR LF.
class TStrings : public TPersistent {
public:
  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& s);
  virtual int IndexOf(const std::string& s) const;

  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  void AddStrings(const TStrings& strings);
  void Assign(const TPersistent& source) override;

  std::string Text() const;
  // Splits at CR LF, CR or LF; a final line break adds no empty line.
  virtual void SetText(const std::string& text);
  std::vector<std::string> ToVector() const;

  // Groups many changes into one update of whatever shows the lines.
  void BeginUpdate();
  void EndUpdate();

protected:
  virtual void SetUpdateState(bool /*updating*/) {}
  int UpdateCount() const { return FUpdateCount; }

private:
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines);

  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  int Add(const std::string& s) override;
  int IndexOf(const std::string& s) const override;

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  // Binary search of a sorted list; index is where s is or would go.
  bool Find(const std::string& s, int& index) const;
  void Sort();

private:
  void CheckIndex(int index, int limit) const;
  std::vector<std::string> FList;
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

// Compares two texts case-insensitively under the user's locale, as sorted lists do.
int AnsiCompareText(const std::string& a, const std::string& b);

// ---- streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class TStream : public TObject {
public:
  // Return the bytes moved, which may be fewer than asked.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();
  // Like Read and Write, but all or an EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream {
public:
  // fmCreate makes the file anew ("Cannot create file %s" when it cannot): what stood under
  // the name is replaced, never written through, be it a link to a file elsewhere. The open
  // modes open an existing file ("Cannot open file %s").
  TFileStream(const std::string& fileName, std::uint16_t mode);
  // A new file of its own in Folder, named Prefix, ten random letters and digits, Suffix;
  // never an existing file or a link, so two processes never share it.
  static std::unique_ptr<TFileStream> CreateUnique(const std::string& Folder, const std::string& Prefix,
                                                   const std::string& Suffix);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

private:
  TFileStream(std::string fileName, int handle);

  std::string FFileName;
  int FHandle = -1;
};

// Writes through to another stream, but not past Limit bytes from its start: the write that
// would pass it raises EWriteError with Message and writes nothing. For data whose size an
// outside party decides, such as a download, so it stops where its reader would stop anyway.
class TCappedStream : public TStream {
public:
  TCappedStream(TStream& target, std::int64_t limit, std::string message)
      : FTarget(target), FLimit(limit), FMessage(std::move(message)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override { return FTarget.Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FTarget.Seek(offset, origin); }
  std::int64_t Limit() const { return FLimit; }

private:
  TStream& FTarget;
  std::int64_t FLimit;
  std::string FMessage;
};

class TMemoryStream : public TStream {
public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  const std::string& Bytes() const { return FData; }
  void Clear();

private:
  std::string FData;
  std::int64_t FPosition = 0;
};

}  // namespace vcl
