// The sold-document search windows. See DocSearchForm.h.
#include "app/registers/DocSearchForm.h"

#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

namespace registers {

namespace {

// Builds a search window's widgets and ties them to the TDocSearchLogic that holds its state. User
// actions go down to the logic; its change notice comes back through Sync, which copies choice,
// label and text into the widgets. The flag syncing_ breaks the circle: while Sync writes, the
// choice and text handlers ignore what it causes. The widgets must exist before the notices are
// connected, and the grid must let go of the data source before the logic is destroyed.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kTopHeight = 96;
constexpr int kBottomHeight = 24;

} // namespace

// The logic keeps a reference to the configuration, so it must outlive the window; the window
// classes pass static ones.
TDocSearchForm::TDocSearchForm(const TDocSearchConfig& config, QWidget* parent)
    : ui::TForm(parent), logic_(std::make_unique<TDocSearchLogic>(config)) {
    setObjectName(config.ClassName);
    setWindowTitle(config.Caption);
    setFixedSize(config.Width, config.Height);
    BuildWindow();
    // Connected after BuildWindow, because both callbacks use widget pointers that are null until
    // then.
    logic_->OnChanged = [this] { Sync(); };
    logic_->OnFocusBox = [this] { edit1_->SetFocus(); };
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(config.Position.x(), config.Position.y());
    // The list query is opened on the first activation, so constructing the window does not open
    // it.
    OnFirstActivate = [this] { logic_->FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { logic_->Close(); };
}

// The logic is a member and goes before the base class deletes the child widgets. Without this the
// grid would still point at a data source that is gone.
TDocSearchForm::~TDocSearchForm() { grid_->SetDataSource(nullptr); }

void TDocSearchForm::BuildWindow() {
    const TDocSearchConfig& c = logic_->Config();
    auto* top = new QFrame(this);
    top->setObjectName(QStringLiteral("Panel1"));
    top->setFrameShape(QFrame::Panel);
    top->setGeometry(0, 0, c.Width, kTopHeight);

    radioGroup1_ = new ui::TRadioGroup(top);
    radioGroup1_->setObjectName(QStringLiteral("RadioGroup1"));
    radioGroup1_->setTitle(U("ค้นหาโดย"));
    QStringList items;
    for (const TSearchChoice& ch : c.Choices) items << ch.Text;
    radioGroup1_->SetItems(items);
    radioGroup1_->SetColumns(c.ChoiceColumns);
    const int choicesWidth = c.ChoiceColumns == 3 ? 380 : 240;
    radioGroup1_->setGeometry(8, 8, choicesWidth, 52);
    radioGroup1_->OnClick = [this] {
        // Choose empties the search text, so a change of item made by Sync must not come back
        // here.
        if (!syncing_) logic_->Choose(radioGroup1_->ItemIndex());
    };

    const int left = choicesWidth + 20;
    label1_ = new QLabel(U("ข้อมูลที่ต้องการค้นหา"), top);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(left, 8, 300, 20);
    edit1_ = new ui::TEdit(top);
    edit1_->setObjectName(QStringLiteral("Edit1"));
    edit1_->SetMaxLength(100);
    edit1_->setGeometry(left, 32, 260, 24);
    edit1_->OnChange = [this] {
        if (!syncing_) logic_->SetText(edit1_->Text());
    };
    edit1_->OnKeyPress = [this](QChar& key) {
        if (key == QChar('\r')) {
            key = QChar(0);
            // Hands over the box's text once more, so the search uses exactly what is shown when
            // Enter is pressed.
            logic_->SetText(edit1_->Text());
            logic_->Search();
        }
    };
    int right = left + 268;
    if (c.EnterHint) {
        auto* hint = new QLabel(U("(กด Enter)"), top);
        hint->setGeometry(right, 32, 80, 24);
        right += 84;
    }
    // Places a button at `right` and moves `right` past it, so the order of the calls below is the
    // order on screen. In the product search the choices are 380 wide, the box starts at 400 and
    // the first button at 668. `right` is a local held by reference, so the helper must not be
    // kept after this method.
    auto button = [this, top, &right](const char* name, const char* caption, std::function<void()> click) {
        auto* b = new ui::TButton(U(caption), top);
        b->setObjectName(QString::fromLatin1(name));
        const int width = std::max(76, b->minimumSizeHint().width());
        b->setGeometry(right, 30, width, 28);
        b->OnClick = std::move(click);
        right += width + 4;
        return b;
    };
    if (c.HasFilter) {
        button("BitBtn2", "กรอง", [this] {
            logic_->SetText(edit1_->Text());
            logic_->Filter();
        });
        button("BitBtn3", "ไม่กรอง", [this] { logic_->NoFilter(); });
    }
    button("BitBtn1", "เลิก", [this] { Close(); });

    grid_ = new ui::TDBGrid(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    // The grid takes what the two panels leave: 520 - 96 - 24 = 400 high.
    grid_->setGeometry(0, kTopHeight, c.Width, c.Height - kTopHeight - kBottomHeight);
    grid_->SetReadOnly(true);
    ListColumns();
    grid_->SetDataSource(&logic_->GridSource());
    grid_->OnCellClick = [this] { logic_->GridCopy(); };
    if (c.EnterInGridCopies)
        grid_->OnKeyPress = [this](QChar& key) {
            if (key == QChar('\r')) logic_->GridCopy();
        };

    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("Panel2"));
    bottom->setFrameShape(QFrame::Panel);
    bottom->setGeometry(0, c.Height - kBottomHeight, c.Width, kBottomHeight);
}

void TDocSearchForm::ListColumns() {
    std::vector<ui::TColumn> columns;
    for (const TGridColumnDef& d : logic_->Config().Columns) columns.push_back({d.Field, d.Title, d.Width});
    grid_->SetColumns(std::move(columns));
}

void TDocSearchForm::Sync() {
    // A notice that arrives while the widgets are being written is dropped.
    if (syncing_) return;
    syncing_ = true;
    const TDocSearchLogic& l = *logic_;
    // The filter's rows show every column of the header; the list its own.
    if (l.Filtered() != gridFiltered_) {
        gridFiltered_ = l.Filtered();
        if (gridFiltered_)
            grid_->SetColumns({});
        else
            ListColumns();
    }
    if (radioGroup1_->ItemIndex() != l.ChoiceIndex()) radioGroup1_->SetItemIndex(l.ChoiceIndex());
    label1_->setText(l.Label());
    // Written only when different, so a notice after a search does not rewrite the text the user
    // has just typed.
    if (edit1_->Text() != l.Text()) edit1_->SetText(l.Text());
    syncing_ = false;
}

} // namespace registers
