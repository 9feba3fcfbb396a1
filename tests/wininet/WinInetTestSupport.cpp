#include "tests/wininet/WinInetTestSupport.h"

#include <algorithm>
#include <cstring>

namespace wininettest {

namespace {
StatusRecorder* current = nullptr;
}

StatusRecorder::StatusRecorder() { current = this; }

StatusRecorder::~StatusRecorder() { current = nullptr; }

void StatusRecorder::Callback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (current == nullptr) return;
  Notification n{h, context, status, {}, 0};
  if (info != nullptr && length > 0) {
    const auto* bytes = static_cast<const char*>(info);
    if (length == sizeof(DWORD)) std::memcpy(&n.number, info, sizeof(DWORD));
    if (bytes[length - 1] == '\0') n.text.assign(bytes, length - 1);
  }
  current->notes.push_back(n);
  if (current->onNote) current->onNote(current->notes.back());
}

std::vector<DWORD> StatusRecorder::Statuses() const {
  std::vector<DWORD> out;
  for (const Notification& n : notes) out.push_back(n.status);
  return out;
}

std::vector<DWORD> StatusRecorder::Statuses(const std::vector<DWORD>& of) const {
  std::vector<DWORD> out;
  for (const Notification& n : notes)
    if (std::find(of.begin(), of.end(), n.status) != of.end()) out.push_back(n.status);
  return out;
}

void SessionTest::SetUp() {
  session = InternetOpenA("KelvoranTest/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, "", 0);
  ASSERT_NE(session, nullptr);
}

void SessionTest::TearDown() {
  if (session != nullptr) InternetCloseHandle(session);
}

HINTERNET SessionTest::OpenRequest(const std::string& path, DWORD flags, const char* verb, DWORD_PTR context) {
  if (connection == nullptr) {
    connection = InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, context);
    EXPECT_NE(connection, nullptr);
  }
  HINTERNET request = HttpOpenRequestA(connection, verb, path.c_str(), nullptr, "", nullptr, flags, context);
  EXPECT_NE(request, nullptr);
  return request;
}

std::string SessionTest::ReadAll(HINTERNET request, DWORD blockSize, std::vector<DWORD>* reads) {
  std::string body;
  std::vector<char> buffer(blockSize);
  for (;;) {
    DWORD available = 0;
    EXPECT_TRUE(InternetQueryDataAvailable(request, &available, 0, 0)) << GetLastError();
    DWORD got = 0;
    const DWORD count = std::min(available, blockSize);
    if (!InternetReadFile(request, buffer.data(), count, &got)) {
      ADD_FAILURE() << "InternetReadFile failed with " << GetLastError();
      return body;
    }
    if (reads != nullptr) reads->push_back(got);
    if (got == 0) return body;
    body.append(buffer.data(), got);
  }
}

std::string QueryText(HINTERNET request, DWORD level) {
  char buffer[1024];
  DWORD length = sizeof buffer;
  if (!HttpQueryInfoA(request, level, buffer, &length, nullptr))
    return "<error " + std::to_string(GetLastError()) + ">";
  return std::string(buffer, length);
}

}  // namespace wininettest
