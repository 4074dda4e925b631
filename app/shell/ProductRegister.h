#pragma once
// The product register's logic, without widgets: the product list, the entry boxes as texts keyed
// by their column, the mode ("normal", "add", "edit"), the add defaults, the cascade that fills
// the following thresholds and prices while adding, the ordering check of the thresholds, the
// tax-rate and cut-stock checks of the save, the stock on hand, the picture of a product and the
// EAN-13 thirteenth digit. The form (cRef_Part_Pict) shows the boxes and hands the user's typing
// back; every message goes through the dialogs service.
//
// Invariants:
// - Every value typed reaches SQL as a parameter; numbers are converted and checked before any
//   statement runs, and texts longer than their column are refused, so a refused save writes
//   nothing.
// - A picture is read only from the data folder's "picture" folder: a stored or chosen name that
//   is not a plain file name there is treated as a missing picture.
// - An insert writes the base quantity PRO_TOTAL as 0; an edit leaves it as stored.
// - A save stores the picture name the row had, or the picture chosen since; never the label's
//   "not found" text.
#include <QImage>
#include <QString>
#include <QStringList>

#include "platform/fw/DB.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class TKVXDatabase;
class TKVXQuery;

namespace product_text {
QString Duplicate();        // "รหัสข้อมูลซ้ำ ..."
QString LevelOrder();       // a threshold lower than the one before
QString TaxRate();          // tax rate not 0 or 7
QString CutStock();         // cut-stock switch not 0 or 1
QString NoPicture();        // the picture label after a failed load
QString DeleteQuestion();
QString Ean13Only();        // EAN-13 labels of a code that is not 13 characters
QString LabelsNotReady();   // label sheets not part of the program yet
QString Caption();
} // namespace product_text

namespace products {

// The entry boxes by column name, in the order Enter walks them.
extern const char* const kBoxColumns[];
extern const int kBoxCount;

// The stock shown for a product: "0" when its stock is not cut ("0"), the base quantity plus the
// movement when it is ("1"); false (the label keeps its text) for any other switch.
bool StockText(const QString& cutStock, double baseQty, double movement, QString& text);

// Whether a stored or chosen picture name is a plain file name of the picture folder.
bool IsPlainPictureName(const QString& name);

// A number typed in a box: the framework's conversion error for a text that is no number, and a
// refusal for a negative, infinite or too large value.
double BoxNumber(const QString& text);

class TProductRegister {
public:
    // `appPath` is the data folder with its separator at the end.
    TProductRegister(TKVXDatabase& database, const QString& appPath);
    ~TProductRegister();

    // The first activation: add defaults, the group list, the product list at its first row.
    void Open();
    TKVXQuery& List() { return *list_; }

    const QString& Mode() const { return mode_; }
    bool Editing() const { return mode_ == QLatin1String("add") || mode_ == QLatin1String("edit"); }

    QString Box(const std::string& column) const;
    // A box's text changed (typed or set): in add mode a threshold or a selling price copies
    // itself into the next one.
    void SetBox(const std::string& column, const QString& text);
    const std::map<std::string, QString>& Boxes() const { return boxes_; }

    const QStringList& Groups() const { return groups_; }
    // The group's thresholds as last looked up.
    double GroupQty(int level) const { return groupQty_[level - 1]; }
    QString GroupLabel(int level) const;

    QString StockLabel() const { return stock_; }
    QString PictureLabel() const { return pictureLabel_; }
    const QImage& Picture() const { return picture_; }
    // The name a save stores as PRO_PICT.
    QString PictureName() const { return pictureName_; }
    bool SaveEnabled() const { return saveEnabled_; }
    // The box that should take the focus after the last operation ("" none, "save" the button).
    std::string Focus() const { return focus_; }

    // The choice of the automatic 13th digit (" กำหนดรหัสหลักที่ 13 อัตโนมัติ").
    bool AutoCheckDigit = false;

    // Shows the list's current row.
    void ShowRow();
    void Add();
    void AddCopy();
    void Edit();
    void Cancel();
    // Enter in the code box: the barcode's code, with its computed 13th digit when chosen.
    void CodeEnter();
    // Leaving the code box: in add mode the duplicate check.
    void CodeExit();
    // Leaving threshold box n (1 to 5); false when the focus goes back to it.
    bool ThresholdExit(int n);
    // A group picked or typed.
    void GroupChosen(const QString& group);
    // True when a row was written.
    bool Save();
    void Delete();
    void Refresh();
    // The list located by the start of the code (byCode) or the name, case-sensitively.
    bool Search(bool byCode, const QString& text);

    // The picture page.
    QStringList PictureFiles() const;
    void OpenPicturePage();
    // A file chosen on the picture page ("กลับ/ใช้รูปนี้").
    void UsePicture(const QString& fileName);
    void CancelPicturePage();

    // The two label buttons; the sheets are hooks a later part of the program fills.
    void PrintEan13Labels();
    void PrintOtherLabels();
    std::function<void()> OnPrintEan13;
    std::function<void()> OnPrintCode39;

    // After anything that changes what the boxes show.
    std::function<void()> OnChanged;

private:
    void AddDefaults();
    void StartAdd(bool copy);
    void LookUpGroup(const QString& group);
    void ShowStock();
    void ShowPicture(const QString& name);
    void LoadPicture(const QString& name, bool* ok);
    QString PictureFolder() const;
    void Changed();

    TKVXDatabase& database_;
    QString appPath_;
    std::unique_ptr<TKVXQuery> list_;
    QString mode_ = QStringLiteral("normal");
    std::map<std::string, QString> boxes_;
    QStringList groups_;
    double groupQty_[3] = {0, 0, 0};
    QString stock_;
    QString pictureLabel_;
    QString pictureName_;
    QString previousPicture_;
    QImage picture_;
    bool saveEnabled_ = true;
    std::string focus_;
    int editKey_ = 0;
    fw::TBookmark bookmark_;
    bool cascading_ = false;
};

} // namespace products
