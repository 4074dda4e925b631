// The files delivered with a data folder and with the program: the default logo, the licence
// text and the help pages. See FolderFiles.h.
#include "app/data/FolderFiles.h"

#include "platform/os/Cp874.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quordata {
namespace {

// ---- the logo -------------------------------------------------------------------------------

void PutLe(std::string& out, uint32_t value, int bytes) {
    // Emits the least significant byte first, the order BMP headers use: a value of 54 over 4
    // bytes becomes 36 00 00 00 in hex. With 2 bytes the upper half of the value is dropped, and
    // `bytes` must not exceed 4 because a 32-bit value cannot be shifted further.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Held in red, green, blue order; LogoBitmap reverses the channels when it writes a pixel.
struct Rgb {
    uint8_t r, g, b;
};

// ---- the licence ----------------------------------------------------------------------------

const char* const kLicenceText =
    "DK Quorvant 4.0  โปรแกรมบริหารค้าปลีก - ค้าส่ง - ฝากขาย\n"
    "\n"
    "ข้อตกลงการใช้งาน\n"
    "- โปรแกรมนี้ใช้บันทึกการซื้อ การขาย ใบเสนอราคา ใบสั่งซื้อ ใบลดหนี้ ใบฝากขาย และทะเบียนต่าง ๆ ของร้าน\n"
    "- ข้อมูลทั้งหมดของร้านเก็บอยู่ในโฟลเดอร์ข้อมูล (แฟ้ม dat_quor40.kvx) ร้านเป็นเจ้าของข้อมูลนั้นเอง\n"
    "- ผู้ใช้มีหน้าที่สำรองโฟลเดอร์ข้อมูลอย่างสม่ำเสมอ (ดูวิธีในเมนู Help > วิธีใช้งาน)\n"
    "- โปรแกรมให้มาตามสภาพ ไม่มีการรับประกันความเสียหายที่เกิดจากการใช้งาน\n"
    "\n"
    "แก้ไขข้อความนี้ได้ที่แฟ้ม Quorvant40LC.txt ในโฟลเดอร์ข้อมูล\n";

// Works on the UTF-8 literal first and converts afterwards. Each LF gains a CR, so the literal
// must hold bare LF line ends; a CR typed into it would come out doubled.
std::string LicenceBytes() {
    std::string crlf;
    for (const char* p = kLicenceText; *p; ++p) {
        if (*p == '\n') crlf.push_back('\r');
        crlf.push_back(*p);
    }
    bool lossless = true;
    std::string bytes = os::Utf8ToCp874(crlf, &lossless);
    // The input is a constant, so this can fire only after an edit of the literal, hence
    // logic_error. DataFolderFiles passes it on before its list exists, so a caller has nothing to
    // write yet.
    if (!lossless) throw std::logic_error("the licence text has a character outside code page 874");
    return bytes;
}

// ---- the help pages -------------------------------------------------------------------------

// A page with the program's look: `back` is the way from the page's folder to the main page.
std::string Page(const std::string& title, const std::string& body, const std::string& back = "") {
    // Title and body are inserted as they are, without escaping, so both must already be valid
    // HTML; the title appears twice, in the head and as the h1. `back` is put before both footer
    // links: "../" turns them into ../HB_Quorvant40.html and ../FAQ_Quorvant40.html, and an empty
    // value suits a page that lies beside them.
    return "<!DOCTYPE html>\n<html lang=\"th\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
           "</title>\n<style>\n"
           "body { font-family: 'Garuda', 'Loma', 'Tahoma', sans-serif; max-width: 46em; margin: 1.5em auto;"
           " padding: 0 1em; line-height: 1.6; color: #1a1a1a; }\n"
           "h1 { color: #004040; border-bottom: 3px solid #004040; padding-bottom: .2em; }\n"
           "h2 { color: #004040; margin-top: 1.4em; }\n"
           "code, kbd { background: #eef4f4; padding: 0 .3em; border-radius: 3px; }\n"
           ".note { background: #fff8d8; border-left: 4px solid #d0a000; padding: .4em .8em; }\n"
           "</style>\n</head>\n<body>\n<h1>" +
           title + "</h1>\n" + body + "\n<p><a href=\"" + back + "HB_Quorvant40.html\">วิธีใช้งาน</a> | <a href=\"" + back +
           "FAQ_Quorvant40.html\">คำถามที่ถามบ่อย</a></p>\n</body>\n</html>\n";
}

// Body fragment only; Page supplies the head, the h1 and the footer. The ids login, backup and
// repair are link targets in kFaq, so renaming one here breaks the link there.
const char* const kHowToUse = R"(
<p>หน้านี้บอกงานหลักที่ต้องทำเป็นประจำ: เข้าใช้งาน สำรองข้อมูล เลือกโฟลเดอร์ข้อมูล และตรวจซ่อมฐานข้อมูล</p>

<h2 id="login">1. เข้าใช้งาน (Login)</h2>
<ol>
<li>เลือกเมนู <b>เริ่ม / เลิก</b> แล้วเลือก <b>Login / Logout</b></li>
<li>พิมพ์ <b>Login Name</b> แล้วกด <kbd>Enter</kbd> พิมพ์ <b>Password</b> แล้วกด <kbd>Enter</kbd> เคอร์เซอร์จะไปที่ปุ่ม <b>Login</b> กด <kbd>Enter</kbd> อีกครั้งเพื่อเข้าใช้งาน</li>
<li>เมื่อเข้าได้ หน้าต่างจะแสดง Hello ตามด้วยชื่อผู้ใช้ กด <b>เข้าที่ทำงาน</b> เพื่อปิดหน้าต่างและเริ่มทำงาน</li>
</ol>
<p>ผู้ดูแลระบบคนแรกชื่อ <code>ADMIN</code> รหัสผ่านคือรหัสที่กำหนดตอนสร้างโฟลเดอร์ข้อมูล (คำสั่ง <code>quor-mkdb</code>)
ชื่อผู้ใช้พิมพ์ตัวเล็กหรือตัวใหญ่ก็ได้ แต่รหัสผ่านต้องตรงทุกตัวอักษร</p>
<p>ระดับผู้ใช้กำหนดเมนูที่ใช้ได้: 1 ผู้ดูแลระบบ (ใช้ได้ทุกเมนูและเพิ่มผู้ใช้ได้) 2 ผู้จัดการ 3 หัวหน้างาน 4 พนักงาน 5 พนักงานหน้า Counter</p>
<p>เลิกใช้งาน: เปิด <b>Login / Logout</b> แล้วกด <b>Logout</b> หน้าต่างที่ผู้ไม่ได้เข้าระบบไม่มีสิทธิ์เปิดจะถูกปิดทั้งหมด</p>

<h2 id="backup">2. สำรองข้อมูล</h2>
<p class="note">ข้อมูลทั้งหมดของร้านอยู่ในโฟลเดอร์ข้อมูลโฟลเดอร์เดียว ควรสำรองทุกวันหลังปิดโปรแกรม</p>
<ol>
<li>ปิดโปรแกรมนี้ที่ทุกเครื่องที่ใช้ฐานข้อมูลเดียวกัน (แฟ้มต้องไม่ถูกใช้งานขณะคัดลอก)</li>
<li>ดูชื่อโฟลเดอร์ข้อมูลในแฟ้ม <code>app_path.txt</code> ในโฟลเดอร์ของโปรแกรม หรือในหน้าต่าง <b>เลือกฐานข้อมูล</b></li>
<li>คัดลอกทั้งโฟลเดอร์ (มีแฟ้ม <code>dat_quor40.kvx</code>, <code>logo.bmp</code>, <code>Quorvant40LC.txt</code> และรูปสินค้า) ไปเก็บที่ดิสก์อื่น เช่น แฟลชไดรฟ์ โดยตั้งชื่อตามวันที่ เช่น <code>Quorvant40-2569-01-31</code></li>
<li>เก็บสำเนาไว้หลายชุด อย่าเขียนทับชุดเดียวทุกวัน</li>
</ol>
<p>นำข้อมูลกลับมาใช้: ปิดโปรแกรมทุกเครื่อง แล้วคัดลอกโฟลเดอร์สำรองกลับไปแทนโฟลเดอร์ข้อมูลเดิม</p>

<h2 id="folder">3. เลือกโฟลเดอร์ข้อมูล</h2>
<ol>
<li>เข้าใช้งานด้วยผู้ใช้ระดับ 1 แล้วเลือกเมนู <b>รายการ</b> &gt; <b>เลือกฐานข้อมูล</b></li>
<li>พิมพ์ชื่อโฟลเดอร์ที่มีแฟ้ม <code>dat_quor40.kvx</code> (หรือกด <b>ใช้ค่า Default</b>)</li>
<li>กด <b>ทดสอบการติดต่อ</b>: ขึ้น "ติดต่อได้ ..." แปลว่าพบข้อมูลของร้าน</li>
<li>กด <b>บันทึกเข้าระบบ</b> โปรแกรมจะจำโฟลเดอร์ไว้ในแฟ้ม <code>app_path.txt</code> และใช้โฟลเดอร์นี้ทุกครั้งที่เปิด</li>
</ol>
<p>เครื่องลูกข่ายหลายเครื่องใช้ข้อมูลร่วมกันได้ เมื่อทุกเครื่องเลือกโฟลเดอร์เดียวกันบนเครื่องแม่ข่าย</p>

<h2 id="repair">4. ตรวจซ่อมฐานข้อมูล (Repair / Compact)</h2>
<ol>
<li>สำรองข้อมูลก่อน (ข้อ 2)</li>
<li>ปิดหน้าต่างอื่นของโปรแกรมนี้ทั้งหมด และปิดโปรแกรมนี้ที่เครื่องอื่นทุกเครื่อง</li>
<li>เลือกเมนู <b>รายการ</b> &gt; <b>ตรวจสอบ/แก้ไข ฐานข้อมูล</b></li>
<li><b>Repair</b> ใช้เมื่อค้นหาข้อมูลไม่พบทั้งที่มีอยู่ (ดัชนีเสีย) <b>Compact</b> ใช้เมื่อแฟ้มข้อมูลมีขนาดโตผิดปกติ</li>
<li>เมื่อขึ้น "เสร็จแล้ว ..." ชื่อสถานประกอบการจะแสดงในหน้าต่างอีกครั้ง</li>
</ol>
<p>ถ้าขึ้นข้อความว่าทำไม่ได้ แปลว่ายังมีหน้าต่างหรือเครื่องอื่นใช้ฐานข้อมูลอยู่ ให้ปิดแล้วกดใหม่</p>
)";

// The links in this fragment are relative to the top help folder and get no `back` prefix, so the
// page has to stay beside HB_Quorvant40.html. The Thai_Dudezur path must match the entry in
// HelpFiles.
const char* const kFaq = R"(
<h2>ลืมรหัสผ่าน ทำอย่างไร</h2>
<p>ให้ผู้ดูแลระบบ (ระดับ 1) เข้าใช้งาน เลือกผู้ใช้คนนั้นในหน้าต่าง Login / Logout กด <b>แก้ไข</b> พิมพ์รหัสใหม่สองครั้ง แล้วกด <b>บันทึก</b>
โปรแกรมเก็บรหัสผ่านแบบเข้ารหัส จึงไม่มีใครอ่านรหัสเดิมได้</p>

<h2>ข้อมูลของร้านเก็บไว้ที่ไหน</h2>
<p>ในโฟลเดอร์ข้อมูลที่แฟ้ม <code>app_path.txt</code> ระบุ แฟ้มหลักคือ <code>dat_quor40.kvx</code> ดูวิธีสำรองใน <a href="HB_Quorvant40.html#backup">วิธีใช้งาน ข้อ 2</a></p>

<h2>เมนูส่วนใหญ่เป็นสีเทา กดไม่ได้</h2>
<p>ยังไม่ได้เข้าใช้งาน หรือระดับผู้ใช้ไม่มีสิทธิ์ใช้เมนูนั้น ดู <a href="HB_Quorvant40.html#login">การเข้าใช้งาน</a></p>

<h2>Repair หรือ Compact ไม่ได้</h2>
<p>ยังมีหน้าต่างอื่นของโปรแกรมนี้ หรือโปรแกรมนี้ที่เครื่องอื่น เปิดฐานข้อมูลอยู่ ปิดทั้งหมดแล้วลองใหม่ ดู <a href="HB_Quorvant40.html#repair">วิธีใช้งาน ข้อ 4</a></p>

<h2>ตัวหนังสือไทยเป็นสี่เหลี่ยม อ่านไม่ออก</h2>
<p>เครื่องยังไม่มีแบบอักษรไทย ดู <a href="Thai_Dudezur/index.html">Cannot Read THAI</a></p>

<h2>เปลี่ยนโลโก้บนเอกสาร</h2>
<p>นำรูปโลโก้ของร้านแบบ BMP ไปเก็บแทนแฟ้ม <code>logo.bmp</code> ในโฟลเดอร์ข้อมูล แล้วเลือก "มีโลโก้" ในหน้าต่าง <b>การตั้งค่าระบบ</b></p>
)";

// The first paragraph is in English so that someone whose computer cannot draw Thai can still read
// what is wrong; its lang attribute overrides the page's "th".
const char* const kThai = R"(
<p lang="en">Thai text shows as boxes or question marks when the computer has no Thai font.</p>
<p>ถ้าอ่านบรรทัดนี้ได้ แปลว่าเครื่องแสดงภาษาไทยได้แล้ว</p>
<h2>ติดตั้งแบบอักษรไทย</h2>
<ul>
<li>Debian / Ubuntu: <code>sudo apt install fonts-thai-tlwg</code> แล้วเปิดโปรแกรมใหม่</li>
<li>ระบบอื่น: ติดตั้งแบบอักษรไทย เช่น Garuda, Loma, Norasi หรือ Tahoma</li>
</ul>
<h2>หน้าเว็บเป็นภาษาต่างดาว</h2>
<p>ตั้งการเข้ารหัสตัวอักษร (Encoding) ของเบราว์เซอร์เป็น <b>UTF-8</b></p>
)";

// One body for all paper pages. `layouts` is markup and brings its own b tags, while `size` and
// `plies` are plain words placed in a sentence.
std::string PaperPage(const char* size, const char* plies, const char* layouts) {
    return std::string("<p>กระดาษฟอร์มต่อเนื่อง ขนาด ") + size + " จำนวน " + plies +
           " ชั้น สำหรับพิมพ์ใบสำคัญซื้อ / ขายของโปรแกรมนี้บนเครื่องพิมพ์แบบหัวเข็ม</p>\n"
           "<h2>ตั้งค่าให้พิมพ์ลงฟอร์ม</h2>\n<ol>\n"
           "<li>เลือกเมนู <b>ข้อมูลอ้างอิง</b> &gt; <b>การตั้งค่าระบบ</b> แล้วกด <b>แก้ไข</b></li>\n"
           "<li>ที่ <b>รูปแบบของใบสำคัญ ระบบหลังร้าน(BackEnd)</b> เลือก " +
           layouts +
           "</li>\n"
           "<li>ที่ <b>การพิมพ์ ใบสำคัญซื้อ / ใบสำคัญขาย</b> เลือก <b>ฟอร์ม</b></li>\n"
           "<li>ถ้าตำแหน่งพิมพ์เลื่อน ตั้ง <b>ระยะพิมพ์กั้นบน</b> และ <b>ระยะพิมพ์กั้นซ้าย</b> (มิลลิเมตร) แล้วกด <b>บันทึก</b></li>\n"
           "</ol>\n<p>พิมพ์ทดลองบนกระดาษเปล่าก่อนเสมอ</p>";
}

const char* const kProduct = R"(
<p>DK Quorvant 4.0 โปรแกรมบริหารงานร้านค้าปลีก ค้าส่ง และฝากขาย ทำงานด้วยแป้นพิมพ์เป็นหลัก
(<kbd>Enter</kbd> เลื่อนไปช่องถัดไปและกดปุ่ม) ใช้เครื่องอ่านบาร์โค้ดได้</p>
<ul>
<li>ซื้อ / รับสินค้าเข้า ขาย ใบเสนอราคา ใบสั่งซื้อ ใบลดหนี้ ใบฝากขาย</li>
<li>ทะเบียนลูกค้า ผู้ขาย พนักงาน และสินค้าพร้อมรูปและบาร์โค้ด</li>
<li>ใบวางบิลลูกหนี้และรับวางบิลเจ้าหนี้</li>
<li>รายงานภาษีซื้อ ภาษีขาย สินค้าถึงจุดสั่งซื้อ และรายรับ - รายจ่าย</li>
<li>ใช้ข้อมูลร่วมกันหลายเครื่องจากโฟลเดอร์ข้อมูลเดียว</li>
</ul>
)";

} // namespace

std::string LogoBitmap(int width, int height) {
    // The upper limit also keeps the arithmetic below in range: 4096 by 4096 needs 12288 bytes a
    // row and 50331648 bytes of pixels, which fits both int and uint32_t.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) throw std::invalid_argument("logo size");
    const Rgb teal{0x00, 0x40, 0x40}, white{0xFF, 0xFF, 0xFF}, gold{0xF0, 0xC0, 0x30};
    // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and is rounded up
    // to 16; a width of 160 needs 480 and stays as it is.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(height);
    std::string out;
    out.reserve(54 + imageBytes);
    // File header and the 40-byte information header; rows bottom-up, blue-green-red.
    out += "BM";
    // Total file size, headers included: for 160 by 80 it is 54 + 480 * 80 = 38454. The fields
    // that follow are positional, so their order and widths must not change.
    PutLe(out, 54 + imageBytes, 4);
    PutLe(out, 0, 4);
    // Offset of the first pixel: 14 bytes of file header plus 40 of information header. It must
    // grow if anything is inserted before the pixels.
    PutLe(out, 54, 4);
    PutLe(out, 40, 4);
    PutLe(out, static_cast<uint32_t>(width), 4);
    // A positive height declares the rows bottom-up, which is why the loop below flips y.
    PutLe(out, static_cast<uint32_t>(height), 4);
    // One colour plane, then 24 bits a pixel and compression 0, meaning plain pixels without a
    // palette.
    PutLe(out, 1, 2);
    PutLe(out, 24, 2);
    PutLe(out, 0, 4);
    PutLe(out, imageBytes, 4);
    // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    // A white ring with a gold tail (a "Q") on the left, three gold shelves on the right.
    const double cx = height / 2.0, cy = height / 2.0, outer = height * 0.36, inner = height * 0.25;
    // All shapes scale with the height. At height 80 the ring is centred on (40, 40) with radii 20
    // and 28.8; a picture narrower than the ring simply cuts it off.
    for (int row = 0; row < height; ++row) {
        // Converts the file's row to a picture row counted from the top: at height 80, row 0 is y
        // 79. The shapes can then be described with y growing downwards.
        const int y = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            // The half pixel measures from the pixel's centre, which keeps the ring symmetrical
            // about (cx, cy).
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            Rgb c = teal;
            if (d <= outer && d >= inner) c = white;
            // The tail: a short thick stroke down to the right from the ring.
            const double t = (dx + dy) / 2;
            // Later tests overwrite earlier ones, so the gold tail covers the white ring. |dx -
            // dy| limits the stroke's width around the diagonal and t its length: at height 80, t
            // runs from 12 to 30.24, which starts inside the ring's hole and ends outside the
            // ring.
            if (std::abs(dx - dy) < height * 0.06 && t > inner * 0.6 && t < outer * 1.05) c = gold;
            // Shelves start just right of the square the ring occupies: at 160 by 80 they span x
            // 84 to 149. When the width leaves no room, as with a square logo, the range is empty
            // and none are drawn.
            const int shelfLeft = static_cast<int>(height * 1.05);
            for (int k = 0; k < 3; ++k) {
                // At height 80 the three tops are y 20, 36 and 52, and each shelf is 6 pixels
                // thick. The max in the test below keeps a shelf at least 2 pixels thick in small
                // pictures.
                const int top = static_cast<int>(height * (0.25 + 0.2 * k));
                if (x >= shelfLeft && x < width - height / 8 && y >= top && y < top + std::max(2, height / 12)) c = gold;
            }
            out.push_back(static_cast<char>(c.b));
            out.push_back(static_cast<char>(c.g));
            out.push_back(static_cast<char>(c.r));
        }
        // Fills the row up to rowBytes. Without it each following row would be read shifted
        // whenever width * 3 is not a multiple of 4.
        for (int pad = width * 3; pad < rowBytes; ++pad) out.push_back('\0');
    }
    return out;
}

std::vector<FolderFile> DataFolderFiles() {
    // Both contents are built in memory here; nothing touches the disk until the list reaches
    // WriteMissingFiles.
    return {{kLogoFileName, LogoBitmap(160, 80)}, {kLicenceFileName, LicenceBytes()}};
}

std::vector<FolderFile> HelpFiles() {
    // Paths are relative to the folder given to WriteMissingFiles. A page one folder down passes
    // "../" to Page so that its footer links reach the top folder; the two top pages leave it out.
    return {
        {"HB_Quorvant40.html", Page("วิธีใช้งาน DK Quorvant 4.0", kHowToUse)},
        {"FAQ_Quorvant40.html", Page("คำถามที่ถามบ่อย (FAQ)", kFaq)},
        {"Thai_Dudezur/index.html", Page("Cannot Read THAI - อ่านภาษาไทยไม่ได้", kThai, "../")},
        {"paper/paper_long_6.html",
         Page("กระดาษฟอร์ม ขนาด 8.8 * 11 นิ้ว จำนวน 6 ชั้น",
              PaperPage("8.8 * 11 นิ้ว", "6", "<b>2 กระดาษยาว (รหัส)</b> หรือ <b>4 กระดาษยาว (ลำดับ)</b>"), "../")},
        {"paper/paper_long_3.html",
         Page("กระดาษฟอร์ม ขนาด 8.8 * 11 นิ้ว จำนวน 3 ชั้น",
              PaperPage("8.8 * 11 นิ้ว", "3", "<b>2 กระดาษยาว (รหัส)</b> หรือ <b>4 กระดาษยาว (ลำดับ)</b>"), "../")},
        {"paper/paper_short_3.html",
         Page("กระดาษฟอร์ม ขนาด 8.8 * 5.5 นิ้ว จำนวน 3 ชั้น (ขนาดครึ่ง A4)",
              PaperPage("8.8 * 5.5 นิ้ว", "3", "<b>1 กระดาษสั้น (รหัส)</b> หรือ <b>3 กระดาษสั้น (ลำดับ)</b>"), "../")},
        {"Product/product.html", Page("DK Quorvant 4.0", kProduct, "../")},
    };
}

// Handles the files in list order. A throw leaves the files already written in place and the list
// of them is lost to the caller; a later call passes over them because they exist.
std::vector<std::string> WriteMissingFiles(const std::string& folder, const std::vector<FolderFile>& files) {
    namespace fs = std::filesystem;
    std::vector<std::string> written;
    for (const FolderFile& f : files) {
        // RelativePath must really be relative: joining an absolute path would discard `folder`.
        const fs::path path = fs::path(folder) / f.RelativePath;
        std::error_code ec;
        // With an error code, exists returns false instead of throwing when the path cannot be
        // examined; the steps below then meet the problem and report it. A path listed twice is
        // written once.
        if (fs::exists(path, ec)) continue;
        // A folder that already exists is no error, and the call resets `ec`, so nothing left by
        // the exists test is mistaken for a failure here.
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw std::runtime_error("cannot make the folder " + path.parent_path().string() + ": " + ec.message());
        // Binary mode keeps the bytes exact; text mode on Windows would add a second CR to the
        // licence's line ends and damage the bitmap.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(f.Bytes.data(), static_cast<std::streamsize>(f.Bytes.size()));
        // One test covers a failed open, write or flush, since the stream keeps its failure state.
        // Flushing here matters because the destructor would hide an error on the last buffered
        // bytes.
        if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
        written.push_back(f.RelativePath);
    }
    return written;
}

} // namespace quordata
