// The about box.
#include "app/shell/cAboutMe.h"

#include "app/shell/myVar.h"
#include "platform/fw/Exception.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/Memo.h"
#include "platform/ui/UiText.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

const char* const kLicenceFile = "Quorvant40LC.txt";
const QSize kBoxSize(460, 320);

} // namespace

QString MakerWebPage() { return QStringLiteral("https://quorvant.example/"); }

// Builds the whole box in code, then loads the licence text last, when the memo that receives it
// already exists.
TAboutMe::TAboutMe(const TProgramState& state, QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("AboutMe"));
    setWindowTitle(QStringLiteral("DK Quorvant 4.0"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({false, false, false});
    SetPosition(ui::TPosition::poScreenCenter);
    SetWindowWidth(kBoxSize.width());
    SetWindowHeight(kBoxSize.height());
    setFocusPolicy(Qt::StrongFocus);
    // A child widget does not paint its own background by default; without this the dark green set
    // below would not show. The labels inherit the white text from the same palette.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x00, 0x40, 0x40));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("DK Quorvant 4.0"), this);
    QFont big = title->font();
    // The title is sized relative to the default font, so a default of 9 points gives 15.
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    top->addWidget(title);
    top->addStretch();
    Image1 = new ui::TSpeedButton(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    Image1->setToolTip(QString::fromUtf8("เลิก... ครับ"));
    Image1->OnClick = [this] { Close(); };
    top->addWidget(Image1, 0, Qt::AlignTop);
    layout->addLayout(top);
    auto* subtitle = new QLabel(QString::fromUtf8("โปรแกรมบริหารค้าปลีก - ค้าส่ง - ฝากขาย"), this);
    layout->addWidget(subtitle);

    Memo1 = new ui::TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->SetReadOnly(true);
    // Stretch factor 1 gives the memo the height that the other rows leave over.
    layout->addWidget(Memo1, 1);

    Label1 = new QLabel(MakerWebPage(), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setCursor(Qt::PointingHandCursor);
    // Without mouse tracking, Qt sends move events only while a button is held. The label needs
    // them to light up and the form needs them to go dark again, so both have tracking and both
    // are watched by eventFilter.
    Label1->setMouseTracking(true);
    Label1->installEventFilter(this);
    setMouseTracking(true);
    installEventFilter(this);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    SetLinkColour(false);

    // The licence text; a missing file is reported and the box opens without it.
    try {
        // The two parts are joined without a separator, so AppPath must already end with one.
        const QString file = state.AppPath + QString::fromLatin1(kLicenceFile);
        QString error;
        // A failed load is turned into an exception so that it goes through the usual error
        // report. It is caught within the constructor, because an exception leaving it would mean
        // no box at all.
        if (!Memo1->LoadFromFile(file, &error))
            throw fw::Exception(ui::ToCp874(error));
    } catch (...) {
        ui::ShowException(std::current_exception());
    }
}

void TAboutMe::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out before the comparison, so it does not matter whether it is
    // set. Esc together with Shift, Ctrl or Alt goes on to the base class.
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        Close();
        return;
    }
    ui::TForm::keyPressEvent(event);
}

// WindowText is the palette role a QLabel draws its text with.
void TAboutMe::SetLinkColour(bool lit) {
    QPalette p = Label1->palette();
    p.setColor(QPalette::WindowText, lit ? Qt::yellow : Qt::white);
    Label1->setPalette(p);
}

// The link turns yellow on the label's own enter and move events, and white again when the mouse
// moves over the form itself. The release of any mouse button on the label opens the page. No
// event is swallowed here: each one goes on to the base class.
bool TAboutMe::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) SetLinkColour(true);
        if (event->type() == QEvent::MouseButtonRelease)
            ui::RunGuarded([] { (void)ui::OpenUrl(QUrl(MakerWebPage())); });
    } else if (watched == this && event->type() == QEvent::MouseMove) {
        SetLinkColour(false);
    }
    return ui::TForm::eventFilter(watched, event);
}
