#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class SharedFilesRescannedDialog;
}

// Shows the result of a share rescan, one line at a time; its opener sets the title. Deletes
// itself when closed.
class SharedFilesRescannedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SharedFilesRescannedDialog(QWidget* ip_parent = nullptr);
    ~SharedFilesRescannedDialog() override;

    void Append(const QString& i_line);

private:
    Ui::SharedFilesRescannedDialog* mp_ui;
};
