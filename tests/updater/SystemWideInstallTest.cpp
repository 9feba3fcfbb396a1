// The LiveUpdater of an install for everyone: its program folder takes no new files, so the
// news, both descriptors, the package and the address history live in the user's state folder,
// and everything the user would see works as from a folder of their own.
#include <sys/stat.h>

#include "tests/updater/UpdaterFixture.h"

using kvtest::Response;
using kvtest::UpdaterTest;
using namespace updater;

namespace {

class SystemWideInstallTest : public UpdaterTest {
protected:
  SystemWideInstallTest() { systemWideInstall = true; }
};

TEST_F(SystemWideInstallTest, TheWholeRunWorksFromTheStateFolder) {
  ASSERT_EQ(WorkingFolder(), folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the working files are the user's own";

  server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1 Fresh news}"));
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(form->reSiteNews->Text(), "Fresh news");
  EXPECT_TRUE(Exists("sitenews.rtf"));

  server.Route("/lupdate/kvupd.cfg", Response::Text("x\r\n%cnt%12\r\n"));
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(form->NewSignatureCount(), 12);
  EXPECT_TRUE(Exists("kvupd.cfg"));

  const std::string package = "PK package";
  server.Route("/pkg/kv150.zip", Response::Text(package, "application/zip"));
  server.Route("/lupdate/kvupd.ini", Response::Text("[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" +
                                                    server.Url("/pkg/kv150.zip") + "\r\nBase=kv150.zip\r\n"));
  Run([&] { form->sbProgUpdateClick(form); });
  EXPECT_EQ(Read("kv150.zip"), package);
  std::vector<std::string> texts;
  for (auto& d : dialogs.Shown()) texts.push_back(d.Text);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("has been downloaded to " + folder + "!  To install"), std::string::npos) << texts.back();
  EXPECT_EQ(form->lblTitle->Caption(), "Kelvoran 1.5");

  vcl::TCloseAction action = vcl::TCloseAction::caHide;
  Run([&] { form->FormClose(form, action); });
  for (const char* name : {"sitenews.rtf", "kvupd.cfg", "kvupd.ini"}) EXPECT_FALSE(Exists(name)) << name;
  EXPECT_TRUE(Exists("kv150.zip")) << "the package is the user's and stays";
  delete form;
  form = nullptr;
  EXPECT_TRUE(Exists("iphist.dat")) << "the address history is kept";
}

}  // namespace
