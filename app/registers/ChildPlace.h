#pragma once
// Where a register or search window stands inside the main frame: a fixed single border with the
// system menu and minimise only, its client area at the size the window was built with, and its
// frame either at a given point of the frame's client area or centred in it.
#include <QPoint>

#include <optional>

namespace ui {
class TForm;
}

namespace registers {

// Requires: the form is a child of the frame (it has its frame window) or nothing happens.
void PlaceChild(ui::TForm& form, std::optional<QPoint> at);

} // namespace registers
