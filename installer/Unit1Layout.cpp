// The installer's window as the form designer would keep it: its controls, where they sit and
// how they look, and which handler each event goes to. What the window does is in Unit1.cpp.
#include <string>

#include "installer/ProgramGroup.h"
#include "installer/Unit1.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

using namespace vcl;

// Builds the controls, the archive component, the timer and the shortcut component, and sends
// their events to the form's methods through lambdas that capture this. The component pointers
// have no initial value in the class, so each must be made before a line that uses it: Panel1
// before the controls on it, Panel2 before its label and bar. The window starts ready for choosing
// a folder; SpeedButton1Click and the run's Started report switch it to showing progress. Form1 is
// set only while it is null, and the destructor clears it only if it still points to this form.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  if (!Form1) Form1 = this;
  SetName("Form1");
  SetCaption(" Choose Destination Directory ..");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu);
  SetColor(clBtnFace);
  SetFont(Face("MS Sans Serif", 11));
  SetIcon({":/installer/install16.png", ":/installer/install32.png"});
  SetBounds(300, 170, 368, 289);
  SetClientSize(368, 289);

  Panel1 = Place(new TPanel(this), "Panel1", this, 8, 8, 353, 273);

  Drive1 = Place(new TDriveComboBox(this), "Drive1", Panel1, 8, 8, 337, 19);
  Drive1->OnChange = [this](TObject* s) { Drive1Change(s); };
  Drive1->SetAccessibleName("Drives");

  Directory1 = Place(new TDirectoryListBox(this), "Directory1", Panel1, 8, 32, 337, 185);
  Directory1->SetItemHeight(16);
  Directory1->SetAccessibleName("Folders");
  Directory1->OnChange = [this](TObject* s) { Directory1Change(s); };

  Label1 = Place(new TLabel(this), "Label1", Panel1, 11, 224, 0, 0);
  Label1->SetAccessibleName("Destination folder");
  Label1->SetCaption("");

  SpeedButton1 = Place(new TSpeedButton(this), "SpeedButton1", Panel1, 240, 248, 105, 17);
  SpeedButton1->SetCaption("INSTALL");
  SpeedButton1->SetFont(Face("Small Fonts", 9, fsBold));
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };

  RAR1 = new TRAR(this);
  RAR1->SetName("RAR1");
  // The result goes back to the component: the run's own answer, or 1 while there is no run.
  RAR1->OnProcessData = [this](TObject* s, unsigned char* addr, int size, std::int64_t pos) {
    return RAR1ProcessData(s, addr, size, pos);
  };
  RAR1->OnError = [this](TObject* s, int code) { RAR1Error(s, code); };
  RAR1->OnExtracting = [this](TObject* s, RARHeaderData h) { RAR1Extracting(s, h); };
  RAR1->OnExtract = [this](TObject* s, RARHeaderData h, bool ok) { RAR1Extract(s, h, ok); };

  pmCDir = new TPopupMenu(this);
  pmCDir->SetName("pmCDir");
  CreateDirectory1 = new TMenuItem(this);
  CreateDirectory1->SetName("CreateDirectory1");
  CreateDirectory1->SetCaption("&Create Directory");
  CreateDirectory1->OnClick = [this](TObject* s) { CreateDirectory1Click(s); };
  pmCDir->Items().Add(CreateDirectory1);
  Directory1->SetPopupMenu(pmCDir);

  // Lies over the middle of Directory1 (y 88 to 185 within 32 to 217), so SpeedButton1Click hides
  // the list when it shows this panel.
  Panel2 = Place(new TPanel(this), "Panel2", Panel1, 16, 88, 321, 97);
  Panel2->SetVisible(false);
  Label2 = Place(new TLabel(this), "Label2", Panel2, 16, 24, 0, 0);
  Label2->SetCaption("Checking components ...");
  ProgressBar1 = Place(new TProgressBar(this), "ProgressBar1", Panel2, 16, 64, 289, 16);
  // Holds only until the first FileStarted, which sets the maximum to the file's size, scaled down
  // to fit an int.
  ProgressBar1->SetRange(0, 100);
  ProgressBar1->SetAccessibleName("File progress");

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  // Stays off until the run reports Started. A tick does nothing until FPlaced is set, so the
  // success box can come up to about a second after the files are in place.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

  ProgMan = new TFastShellLink(this);
  ProgMan->SetName("ProgMan");
  SetUpProgramGroupLink(*ProgMan);

  // FormShow writes Label1 from Directory1's folder, so both must exist before the window is
  // shown.
  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
}

}  // namespace installer
