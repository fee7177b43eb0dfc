/*
 * Wraps the generated rescan dialog; WA_DeleteOnClose makes it free itself once closed, and Append
 * adds each line at the end of its plain-text view.
 */
#include "ui/SharedFilesRescannedDialog.h"

#include "ui_SharedFilesRescannedDialog.h"

SharedFilesRescannedDialog::SharedFilesRescannedDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::SharedFilesRescannedDialog)
{
    setAttribute(Qt::WA_DeleteOnClose);
    mp_ui->setupUi(this);
}

SharedFilesRescannedDialog::~SharedFilesRescannedDialog()
{
    delete mp_ui;
}

void SharedFilesRescannedDialog::Append(const QString& i_line)
{
    mp_ui->plainTextEdit->appendPlainText(i_line);
}
