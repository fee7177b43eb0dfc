/*
 * Edits the listening port: the edit starts at the stored port or the default, and accept stores a
 * new value only when it is a valid port that differs from the current one. The value goes to a
 * separate pending setting, so the port in use stays as it is until the client restarts.
 */
#include "ui/ChangeListeningPortDialog.h"

#include "store/Settings.h"
#include "ui_ChangeListeningPortDialog.h"

#include <QMessageBox>

ChangeListeningPortDialog::ChangeListeningPortDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::ChangeListeningPortDialog)
{
    mp_ui->setupUi(this);
    mp_ui->portEdit->setText(QString::number(CurrentPort()));
}

ChangeListeningPortDialog::~ChangeListeningPortDialog()
{
    delete mp_ui;
}

int ChangeListeningPortDialog::CurrentPort()
{
    bool l_ok = false;
    const int l_port = QString::fromStdString(GetSetting("listening_port")).toInt(&l_ok, 10);
    // A missing or non-numeric setting gives the default port.
    return l_ok ? l_port : DefaultListeningPort;
}

void ChangeListeningPortDialog::accept()
{
    // Anything that is not a number (an empty edit) counts as 0, outside the range.
    const int l_port = mp_ui->portEdit->text().toInt(nullptr, 10);
    if (l_port < 1 || l_port > 65535) {
        QMessageBox::information(this, QStringLiteral("Invalid Port Number"),
            QStringLiteral("Port number must be in the range of 1 to 65535."), QMessageBox::Ok);
        return;
    }
    if (l_port == CurrentPort()) {
        QMessageBox::information(this, QStringLiteral("Port Number Not Changed"),
            QStringLiteral("Port number has not been changed."), QMessageBox::Ok);
        return;
    }
    // The dialog closes first, and the notice is shown over its parent.
    QDialog::accept();
    SetSetting("new_listening_port", l_port);
    QMessageBox::information(parentWidget(), QStringLiteral("Change to Listening Port Pending"),
        QStringLiteral("Changes to the listening port will take effect after a client restart."),
        QMessageBox::Ok);
}
