#include "platform/shell/ShellAPI.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "platform/vcl/QtBridge.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace shell {

namespace {

TUrlOpener& Opener() {
  static TUrlOpener opener;
  return opener;
}

// The desktop's opener, looked up as Qt's own desktop services look it up on X11 and Wayland:
// xdg-open, else the browser the user named. Started by hand rather than through
// QDesktopServices, which would hand it this process's whole environment, the page engine's
// sandbox switch and flags included.
QStringList DesktopOpener() {
  QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!opener.isEmpty()) return {opener};
  for (const char* name : {"DEFAULT_BROWSER", "BROWSER"}) {
    QStringList command = QProcess::splitCommand(qEnvironmentVariable(name));
    if (command.isEmpty()) continue;
    QString program = QStandardPaths::findExecutable(command.first());
    if (program.isEmpty()) continue;
    command.first() = program;
    return command;
  }
  return {};
}

bool DesktopOpen(const std::string& url) {
  QStringList command = DesktopOpener();
  if (command.isEmpty()) return false;
  QProcess process;
  process.setProgram(command.takeFirst());
  process.setArguments(command << QString::fromLatin1(QUrl(vcl::ToQString(url), QUrl::StrictMode).toEncoded()));
  QStringList environment;
  for (const std::string& entry : vcl::UserProgramEnvironment()) environment << vcl::ToQString(entry);
  process.setEnvironment(environment);
  return process.startDetached();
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
