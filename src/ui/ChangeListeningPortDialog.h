#pragma once

#include <QDialog>

namespace Ui {
class ChangeListeningPortDialog;
}

// Chooses a new listening port. The choice is kept as "new_listening_port" and takes effect
// at the next start; "listening_port" itself is left alone.
class ChangeListeningPortDialog : public QDialog
{
    Q_OBJECT

public:
    // The port used while "listening_port" is unset.
    static constexpr int DefaultListeningPort = 2235;

    explicit ChangeListeningPortDialog(QWidget* ip_parent = nullptr);
    ~ChangeListeningPortDialog() override;

public slots:
    void accept() override;

private:
    static int CurrentPort();

    Ui::ChangeListeningPortDialog* mp_ui;
};
