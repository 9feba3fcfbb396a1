#pragma once
// The HTTP client: fetches a URL through WinInet into a stream, block by block.

#include <cstdint>
#include <functional>
#include <string>

#include "http/WinInetControl.h"

namespace http {

class ESimpleHTTPError : public vcl::Exception {
public:
  using vcl::Exception::Exception;
};

// The counters of a transfer. They are 64-bit so that bodies over 2 GiB count right.
struct THTTPProgressInfo {
  std::int64_t BytesRead = 0;
  std::int64_t TotalSize = 0;  // the response's Content-Length; 0 when it has none
  bool Reserved = false;
};

using THTTPTransferProgressEvent = std::function<void(vcl::TObject* Sender, THTTPProgressInfo ProgressInfo)>;

class TSimpleHTTP;

// Reads numeric response headers of the owner's current request.
class THTTPHeaderInfo : public vcl::TObject {
public:
  explicit THTTPHeaderInfo(TSimpleHTTP* Owner) : FOwner(Owner) {}
  std::int32_t QueryNumber(DWORD InfoLevel);
  // As QueryNumber, with 64 bits.
  std::int64_t QueryNumber64(DWORD InfoLevel);
  std::int64_t ContentLength();
  // The response's status code (0 when there is none) and its reason phrase.
  std::int32_t StatusCode();
  std::string StatusText();
  // The first value of the response header name; empty when there is none.
  std::string Header(const std::string& name);

private:
  // Asks for a numeric header into value (size bytes); false when there is none to give.
  bool Query(DWORD InfoLevel, void* value, DWORD size);
  DWORD FBufferLength = 0;
  DWORD FHeaderIndex = 0;
  TSimpleHTTP* FOwner;
};

class TSimpleHTTP : public TWinInetControl {
public:
  explicit TSimpleHTTP(vcl::TComponent* AOwner);
  ~TSimpleHTTP() override;

  // Fetches URL into Stream, from the stream's start, or raises.
  void Get(const std::string& URL, vcl::TStream& Stream);
  // The URL of the last Get, as it was given.
  const std::string& URL() const { return FURL; }
  // Opens and sends one request; true when the send succeeded.
  bool OpenRequest(const std::string& URL, const std::string& Verb);
  // The WinInet code with which the last request could not be sent; 0 when it was sent.
  DWORD LastSendError() const { return FLastSendError; }
  THTTPHeaderInfo& HeaderInfo() { return FHeaderInfo; }

  bool Connect() override;
  bool Disconnect() override;

  int BlockSize() const { return FBlockSize; }
  void SetBlockSize(int value);
  bool EnableSSL() const { return FSSL; }
  void SetEnableSSL(bool value);
  vcl::TStrings& OptionalHeaders() { return FOptionalHeaders; }
  void SetOptionalHeaders(const vcl::TStrings& value) { FOptionalHeaders.Assign(value); }
  vcl::TStrings& PostData() { return FPostData; }
  void SetPostData(const vcl::TStrings& value) { FPostData.Assign(value); }
  const std::string& Referrer() const { return FReferrer; }
  void SetReferrer(const std::string& value) { FReferrer = value; }
  // The longest a request may take in all, in milliseconds; 0 (the default) leaves WinInet's.
  DWORD TransferTimeout() const { return FTransferTimeout; }
  void SetTransferTimeout(DWORD value) { FTransferTimeout = value; }
  // The bytes a second below which, for as long as the receive time-out, a transfer is given up
  // as too slow; 0 (the default) leaves WinInet's.
  DWORD LowSpeedLimit() const { return FLowSpeedLimit; }
  void SetLowSpeedLimit(DWORD value) { FLowSpeedLimit = value; }

  THTTPTransferProgressEvent OnTransferProgress;
  // Fired by Get once the response's headers are in, before any of the body is written; a
  // handler that raises ends the transfer there and nothing reaches the stream.
  vcl::TNotifyEvent OnResponse;

protected:
  void UpdateProgress() override;

private:
  friend class THTTPHeaderInfo;

  bool CrackURL(std::string& URL);
  void AddOptionalHeaders();
  bool SendRequest(const std::string& Verb);
  bool ReadToStream(vcl::TStream& Stream);

  HINTERNET FConnection = nullptr;
  HINTERNET FRequest = nullptr;
  int FBlockSize = 0;
  THTTPHeaderInfo FHeaderInfo{this};
  std::string FReferrer;
  vcl::TStringList FOptionalHeaders;
  vcl::TStringList FPostData;
  THTTPProgressInfo FProgressInfo;
  bool FSSL = false;
  DWORD FLastSendError = 0;
  DWORD FTransferTimeout = 0;
  DWORD FLowSpeedLimit = 0;
  std::string FURL;
};

}  // namespace http
