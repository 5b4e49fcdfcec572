// The pieces of the program's start-up that other parts of the shell supply: the main dialog, the
// licence agreement and the message boxes. The application object calls them through this table;
// each entry left null is the program's own piece, and tests put in their own (the plain main window
// of `placeholder` lets them start the application without the main dialog).
#pragma once

#include "base/wintypes.h"
#include "framework/afxwin.h"

struct PhoneAppParts {
  // Makes the main dialog, creates its window from dialog template 260 and shows it
  // (ShowMainWindow(0, 1)); null when it cannot be made. The application object then makes it the
  // framework's main window and marks it for a second instance.
  CWnd* (*createMainDialog)() = nullptr;
  // Destroys the main dialog's window (when it still has one) and deletes the dialog.
  void (*destroyMainDialog)(CWnd* dialog) = nullptr;
  // Runs the licence agreement modally without a parent: IDOK when it was accepted.
  INT_PTR (*runLicenceDialog)() = nullptr;
  // Shows a start-up message: `text` with the box type; the box's result.
  int (*showMessage)(LPCSTR text, UINT type) = nullptr;
};

// Replaces the table (null: the program's own pieces). Set before the framework's entry runs.
void SetPhoneAppParts(const PhoneAppParts* parts);
// The table in force, the program's own pieces filled in.
const PhoneAppParts& GetPhoneAppParts();

// Stand-ins for tests: a plain main window and a licence shown in a message box.
namespace placeholder {
// A plain top-level window titled with the application's name that takes forwarded calls and
// closes on WM_CLOSE.
CWnd* CreateMainDialog();
void DestroyMainDialog(CWnd* dialog);
// The licence text (EULA.INF of the install directory, else beside the program) in an OK/Cancel box;
// IDOK accepts. Without a licence file only Cancel is possible.
INT_PTR RunLicenceDialog();
// ShowMessageBox: the application's message box, dismissed with IDOK when a call comes in.
int ShowMessage(LPCSTR text, UINT type);
}  // namespace placeholder
