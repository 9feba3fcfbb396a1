#include "platform/shell/ShellAPI.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "platform/vcl/QtBridge.h"

namespace shell {

namespace {

TUrlOpener& Opener() {
  static TUrlOpener opener;
  return opener;
}

bool DesktopOpen(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(vcl::ToQString(url), QUrl::StrictMode));
}

// A URL names its scheme ("http:", "mailto:"); a one-letter "scheme" is a drive, not a URL.
bool HasScheme(const QUrl& url) { return url.isValid() && url.scheme().size() > 1; }

}  // namespace

HINSTANCE ShellExecute(vcl::TWinControl*, const std::string& Operation, const std::string& File, const std::string&,
                       const std::string& Directory, int) {
  if (!Operation.empty() && QString::fromStdString(Operation).compare("open", Qt::CaseInsensitive) != 0)
    return SE_ERR_NOASSOC;
  if (File.empty()) return ERROR_FILE_NOT_FOUND;
  QUrl url(vcl::ToQString(File), QUrl::StrictMode);
  std::string target = File;
  if (!HasScheme(url)) {
    QString path = vcl::ToQString(File);
    if (QDir::isRelativePath(path) && !Directory.empty()) path = QDir(vcl::ToQString(Directory)).filePath(path);
    if (!QFileInfo::exists(path)) return ERROR_FILE_NOT_FOUND;
    target = vcl::FromQString(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
  }
  bool ok = Opener() ? Opener()(target) : DesktopOpen(target);
  return ok ? 42 : SE_ERR_NOASSOC;
}

TUrlOpener SetUrlOpener(TUrlOpener opener) {
  TUrlOpener previous = std::move(Opener());
  Opener() = std::move(opener);
  return previous;
}

}  // namespace shell
