/*
 * Answers lookups on a laid-out page and turns the whole page model into JSON. Lookups scan the
 * page's vectors front to back and compare names exactly, letter case included. The JSON keeps
 * pages, bands and items in stored order, with kinds as fixed words and rectangles as short
 * arrays.
 */
#include "platform/report/PageModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace report {

namespace {

// There is no default case, so a compiler that checks enum switches can point out a kind added
// without a word here.
const char* KindName(ItemKind k) {
    switch (k) {
    case ItemKind::Text: return "text";
    case ItemKind::Image: return "image";
    case ItemKind::Shape: return "shape";
    case ItemKind::Barcode: return "barcode";
    case ItemKind::Fill: return "fill";
    }
    return "?";
}

const char* BandKindName(BandKind k) {
    switch (k) {
    case BandKind::PageHeader: return "pageHeader";
    case BandKind::Title: return "title";
    case BandKind::ColumnHeader: return "columnHeader";
    case BandKind::Detail: return "detail";
    case BandKind::GroupHeader: return "groupHeader";
    case BandKind::GroupFooter: return "groupFooter";
    case BandKind::Summary: return "summary";
    case BandKind::PageFooter: return "pageFooter";
    }
    return "?";
}

// The order is left, top, width, height. Hundredths of a millimetre keep floating-point noise out
// of the text: 12.345678 becomes 1235 / 100 = 12.35.
QJsonArray Rect(const RectMm& r) {
    auto round2 = [](double v) { return std::round(v * 100) / 100; };
    return {round2(r.left), round2(r.top), round2(r.width), round2(r.height)};
}

} // namespace

// The pointer aims into `items`, so it is good only until that vector changes or the page goes. A
// band's fill is stored under the band's own name.
const PageItem* Page::Find(const QString& name) const {
    for (const PageItem& i : items)
        if (i.name == name) return &i;
    return nullptr;
}

std::vector<const PageItem*> Page::FindAll(const QString& name) const {
    std::vector<const PageItem*> out;
    for (const PageItem& i : items)
        if (i.name == name) out.push_back(&i);
    return out;
}

const PlacedBand* Page::FindBand(const QString& name) const {
    for (const PlacedBand& b : bands)
        if (b.name == name) return &b;
    return nullptr;
}

std::vector<const PlacedBand*> Page::BandsOf(BandKind kind) const {
    std::vector<const PlacedBand*> out;
    for (const PlacedBand& b : bands)
        if (b.kind == kind) out.push_back(&b);
    return out;
}

QJsonDocument PageModel::ToJson() const {
    QJsonObject root;
    root["width"] = width;
    root["height"] = height;
    root["landscape"] = landscape;
    QJsonArray pagesJson;
    for (const Page& p : pages) {
        QJsonObject pj;
        pj["number"] = p.number;
        QJsonArray bandsJson;
        for (const PlacedBand& b : p.bands) {
            QJsonObject bj;
            bj["name"] = b.name;
            bj["kind"] = BandKindName(b.kind);
            bj["rect"] = Rect(b.rect);
            // A missing key means column 0, which is also what full-width bands carry.
            if (b.column) bj["column"] = b.column;
            bandsJson.append(bj);
        }
        pj["bands"] = bandsJson;
        QJsonArray itemsJson;
        for (const PageItem& i : p.items) {
            QJsonObject ij;
            ij["name"] = i.name;
            ij["kind"] = KindName(i.kind);
            ij["rect"] = Rect(i.rect);
            // Images, shapes and fills get no more than name, kind and rectangle; fonts, colours
            // and pens stay out.
            if (i.kind == ItemKind::Text) ij["text"] = i.text;
            if (i.kind == ItemKind::Barcode) {
                ij["code"] = i.symbol.data;
                ij["valid"] = i.symbol.valid;
            }
            itemsJson.append(ij);
        }
        pj["items"] = itemsJson;
        pagesJson.append(pj);
    }
    root["pages"] = pagesJson;
    return QJsonDocument(root);
}

} // namespace report
