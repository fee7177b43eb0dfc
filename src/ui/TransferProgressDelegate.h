#pragma once

#include <QStyledItemDelegate>

// Draws a transfer's progress text over a progress bar. A cell without a percentage in
// ProgressRole is drawn as plain text.
class TransferProgressDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The percentage done, 0 to 100, as a double.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    explicit TransferProgressDelegate(QObject* ip_parent = nullptr);

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
        const QModelIndex& i_index) const override;
};
