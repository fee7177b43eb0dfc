/*
 * Paints cells that carry a percentage as a styled progress bar, with the cell's display text on
 * top, through the widget's style. Cells with nothing in ProgressRole fall through to the stock
 * delegate painting. The cell background is drawn first so selection and hover still show around
 * the bar.
 */
#include "ui/TransferProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace {

// Tenths of a percent, so "25.0%" and the bar agree.
constexpr int BarMaximum = 1000;

} // namespace

TransferProgressDelegate::TransferProgressDelegate(QObject* ip_parent)
    : QStyledItemDelegate(ip_parent)
{ }

void TransferProgressDelegate::paint(
    QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const
{
    const QVariant l_progress = i_index.data(ProgressRole);
    if (!l_progress.isValid()) {
        QStyledItemDelegate::paint(ip_painter, i_option, i_index);
        return;
    }
    const QWidget* lp_widget = i_option.widget;
    // Without a view widget the application style is used, and the null widget is still passed on
    // to the draw calls.
    QStyle* lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    // The row's selection and hover background first, then the bar inside the cell.
    QStyleOptionViewItem l_cell = i_option;
    initStyleOption(&l_cell, i_index);
    // The text is cleared so the background pass draws no text under the bar; the bar draws the
    // text itself.
    l_cell.text.clear();
    lp_style->drawControl(QStyle::CE_ItemViewItem, &l_cell, ip_painter, lp_widget);

    QStyleOptionProgressBar l_bar;
    // A one-pixel inset on each side leaves the selection background visible around the bar.
    l_bar.rect = i_option.rect.adjusted(1, 1, -1, -1);
    l_bar.state = i_option.state | QStyle::State_Horizontal;
    l_bar.direction = i_option.direction;
    l_bar.fontMetrics = i_option.fontMetrics;
    l_bar.palette = i_option.palette;
    l_bar.minimum = 0;
    l_bar.maximum = BarMaximum;
    // For example, 25.0 percent gives qRound(25.0 * 1000 / 100) = 250 of 1000. Values outside 0 to
    // 100 are clamped to an empty or a full bar.
    l_bar.progress = qBound(0, qRound(l_progress.toDouble() * BarMaximum / 100.0), BarMaximum);
    l_bar.text = i_index.data(Qt::DisplayRole).toString();
    l_bar.textVisible = true;
    l_bar.textAlignment = Qt::AlignCenter;
    lp_style->drawControl(QStyle::CE_ProgressBar, &l_bar, ip_painter, lp_widget);
}
