#pragma once
// Pages from folders on this machine, for a web browser to show when their server cannot be
// reached: kv-local://HOST/PATH is PATH in the first of HOST's folders that has it.

#include <QWebEngineUrlSchemeHandler>

#include <string>
#include <vector>

namespace vcl {

class TLocalPages : public QWebEngineUrlSchemeHandler {
public:
  static constexpr const char* kScheme = "kv-local";

  explicit TLocalPages(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

  void Serve(const std::string& host, std::vector<std::string> folders);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
  std::string FHost;
  std::vector<std::string> FFolders;
};

}  // namespace vcl
