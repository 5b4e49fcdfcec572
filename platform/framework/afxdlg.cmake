# CDialog, the standard control classes, DDX, notifications and AfxMessageBox.
