#include "platform/vcl/packages/LocalPages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <utility>

#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

// Before the engine starts: it learns its schemes only once.
void RegisterLocalScheme() {
  QWebEngineUrlScheme scheme(TLocalPages::kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Its pages reach each other (a frameset and its frames), and nothing of the web or the disk.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(scheme);
}
Q_COREAPP_STARTUP_FUNCTION(RegisterLocalScheme)

// A path of plain names below the folder: no "..", no hidden files, nothing the engine might
// read outside it.
bool PlainPath(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  for (const QString& part : path.mid(1).split(QLatin1Char('/'))) {
    if (part.isEmpty() || part.startsWith(QLatin1Char('.'))) return false;
    for (QChar c : part)
      if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')))
        return false;
  }
  return true;
}

// The type by the name's ending, as a web server says it; the desktop's type database may be
// missing, and a page without a type would be taken for a file to save.
QByteArray TypeOf(const QString& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},    {".htm", "text/html"},    {".css", "text/css"},   {".js", "text/javascript"},
      {".png", "image/png"},     {".gif", "image/gif"},    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".txt", "text/plain"},
  };
  for (auto [ending, type] : types)
    if (path.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return type;
  return "application/octet-stream";
}

}  // namespace

void TLocalPages::Serve(const std::string& host, std::vector<std::string> folders) {
  FHost = host;
  FFolders = std::move(folders);
}

void TLocalPages::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  QString path = url.path();
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  if (url.host() != ToQString(FHost) || !PlainPath(path)) return job->fail(QWebEngineUrlRequestJob::UrlInvalid);
  for (const std::string& folder : FFolders) {
    QFile file(ToQString(folder) + path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    return job->reply(TypeOf(path), body);
  }
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace vcl
