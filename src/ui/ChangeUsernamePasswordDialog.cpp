#include "ui/ChangeUsernamePasswordDialog.h"

#include "store/Settings.h"
#include "ui/TextConversion.h"
#include "ui_ChangeUsernamePasswordDialog.h"

ChangeUsernamePasswordDialog::ChangeUsernamePasswordDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::ChangeUsernamePasswordDialog)
{
    mp_ui->setupUi(this);
    mp_ui->usernameEdit->setText(FromStoreText(GetSetting("username")));
    mp_ui->passwordEdit->setText(FromStoreText(GetSetting("password")));
}

ChangeUsernamePasswordDialog::~ChangeUsernamePasswordDialog()
{
    delete mp_ui;
}

void ChangeUsernamePasswordDialog::accept()
{
    // The server refuses an empty name; say so here, where it can be fixed.
    if (mp_ui->usernameEdit->text().trimmed().isEmpty()) {
        mp_ui->errorLabel->setText(QStringLiteral("Please enter a user name."));
        mp_ui->errorLabel->setVisible(true);
        mp_ui->usernameEdit->setFocus();
        return;
    }
    QDialog::accept();
    // UTF-8, as the server connection sends it: any character survives the round trip.
    SetSetting("username", ToStoreText(mp_ui->usernameEdit->text()));
    SetSetting("password", ToStoreText(mp_ui->passwordEdit->text()));
}
