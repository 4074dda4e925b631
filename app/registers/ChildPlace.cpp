// Placing a child window. See ChildPlace.h.
#include "app/registers/ChildPlace.h"

#include "platform/ui/Forms.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

namespace registers {

// Gives a child window's frame a fixed border and shows it at the asked point, or centred in the
// MDI area.
void PlaceChild(ui::TForm& form, std::optional<QPoint> at) {
    QMdiSubWindow* sub = form.SubWindow();
    if (!sub) return;
    sub->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinimizeButtonHint);
    sub->adjustSize();
    // Frozen after the flags and adjustSize, as both can change the frame's size.
    sub->setFixedSize(sub->size());
    QPoint place = at.value_or(QPoint(0, 0));
    if (!at) {
        if (QMdiArea* area = sub->mdiArea()) {
            const QSize room = area->viewport()->size();
            // A frame wider than its room, say 900 in 800, would start at -50; the clamp gives 0.
            place = QPoint(std::max(0, (room.width() - sub->width()) / 2), std::max(0, (room.height() - sub->height()) / 2));
        }
    }
    sub->move(place);
    sub->show();
}

} // namespace registers
