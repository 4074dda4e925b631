// Pictures by the names the data folder stores: either separator, any letter case, JPEG or BMP
// by content; folder listings whatever the case of the extension.
#include "ReportTestSupport.h"
#include "platform/report/Picture.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary folder with the same six files, deleted again when the fixture
// is destroyed. The letter case of the names is mixed on purpose, since the lookups below spell
// them differently.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        reporttest::EnsureGui();
        ASSERT_TRUE(QDir(dir.path()).mkpath("data/picture"));
        folder = dir.filePath("data/picture");
        QImage red(8, 6, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(folder + "/A100.JPG", "JPG"));
        ASSERT_TRUE(red.save(folder + "/b200.jpg", "JPG"));
        ASSERT_TRUE(red.save(folder + "/c300.Jpg", "JPG"));
        ASSERT_TRUE(red.save(folder + "/logo.bmp", "BMP"));
        ASSERT_TRUE(red.save(folder + "/bmpnamedjpg.jpg", "BMP"));  // content decides, not the name
        // The file is closed, and its bytes written out, when junk goes out of scope at the end of
        // SetUp, before a test reads it.
        QFile junk(folder + "/broken.jpg");
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
    }
    QTemporaryDir dir;
    QString folder;
};

TEST_F(Pictures, LoadsByStoredNameWithEitherSeparatorAndAnyCase) {
    const QString data = dir.path() + "/data/";
    const QString names[] = {
        data + "picture/A100.JPG",   // as spelled
        data + "picture\\A100.JPG",  // stored with a backslash
        data + "PICTURE\\a100.jpg",  // another case
        dir.path() + "\\Data\\Picture\\B200.JPG",
        data + "picture/LOGO.BMP",
        data + "picture/bmpnamedjpg.jpg",
    };
    for (const QString& name : names) {
        QString error;
        const QImage img = report::LoadPicture(name, &error);
        EXPECT_FALSE(img.isNull()) << name.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(img.size(), QSize(8, 6)) << name.toStdString();
    }
    // Three ways to fail: no such file, content that is not a picture, and an empty name. Each
    // must give a null image together with an error text.
    for (const QString& name : {data + "picture/none.jpg", data + "picture/broken.jpg", QString()}) {
        QString error;
        EXPECT_TRUE(report::LoadPicture(name, &error).isNull()) << name.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(Pictures, ListsAFoldersPicturesWhateverTheCaseOfTheExtension) {
    // The listing goes by extension and does not open the files: broken.jpg is listed although it
    // cannot be loaded.
    EXPECT_EQ(report::ListPictures(folder), QStringList({"A100.JPG", "b200.jpg", "bmpnamedjpg.jpg", "broken.jpg", "c300.Jpg"}));
    // The folder may be spelled like a stored name, with backslashes, another letter case and a
    // trailing separator.
    EXPECT_EQ(report::ListPictures(dir.path() + "\\DATA\\picture\\", "BMP"), QStringList({"logo.bmp"}));
    EXPECT_TRUE(report::ListPictures(dir.filePath("nowhere")).isEmpty());
}

} // namespace
