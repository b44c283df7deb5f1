/*
 * Tests the files part of a conversation bubble, first as pure functions and then as live widgets.
 * The pure tests cover buildImageRows, which lays pictures into rows and may set one tall picture
 * aside, along with the picture suffix check and the size text of file rows. The widget tests
 * build a MessageComponent over a Message that FilesBody fills with files, then drive it through
 * progress updates, requested-file delivery, load errors, desktop opening and theme colours.
 * Desktop calls and message boxes go to a convtest::DesktopRecorder through uihooks::ScopedHooks,
 * so nothing is really launched.
 */
#include "ConversationTestSupport.h"

#include "model/SendOutcome.h"
#include "ui/conversation/CaptionItem.h"
#include "ui/conversation/FileItem.h"
#include "ui/conversation/FilesComponent.h"
#include "ui/conversation/ImageGridItem.h"
#include "ui/conversation/MessageComponent.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>

namespace {

using convtest::ConversationTest;

// One width and height pair, used both for the input pictures and for the sizes the cases expect.
struct Size {
    int w, h;
};

// One layout case. rows lists the expected sizes row by row, and tall uses width 0 to mean that no
// tall picture is expected.
struct RowsCase {
    const char* name;
    std::vector<Size> pictures;
    std::vector<std::vector<Size>> rows;  // expected, in order
    Size tall;                            // {0, 0}: none
};

// Builds gray RGB32 images of the given sizes, named p0.png, p1.png and so on in input order, so
// buildImageRows sees real images.
QList<QPair<QString, QImage>> picturesOf(const std::vector<Size>& sizes) {
    QList<QPair<QString, QImage>> list;
    int i = 0;
    for (const Size& s : sizes) {
        QImage image(s.w, s.h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        list.append({QString("p%1.png").arg(i++), image});
    }
    return list;
}

// Single pictures are capped at width 400 or height 600, keeping their aspect ratio: 1000x500
// gives 400x200 and 500x1000 gives 300x600. In "tall on the left" the 100x300 picture is set
// aside. The others take rows of 400x300 and 400x534, and the tall picture spans their summed
// height of 834 at its 1:3 ratio, so it is 278 wide. A ratio of exactly 2.5 stays in the rows.
TEST(BuildImageRows, LaysOutRowsAndTheTallPicture) {
    const std::vector<RowsCase> cases = {
        {"landscape alone", {{1000, 500}}, {{{400, 200}}}, {0, 0}},
        {"portrait alone", {{500, 1000}}, {{{300, 600}}}, {0, 0}},
        {"square alone", {{600, 600}}, {{{400, 400}}}, {0, 0}},
        {"two wide", {{800, 600}, {800, 600}}, {{{400, 300}}, {{400, 300}}}, {0, 0}},
        {"three", {{400, 300}, {400, 300}, {400, 300}}, {{{400, 299}}, {{400, 299}}, {{400, 299}}}, {0, 0}},
        {"two small are enlarged", {{200, 100}, {200, 100}}, {{{400, 200}}, {{400, 200}}}, {0, 0}},
        {"tall on the left", {{100, 300}, {800, 600}, {600, 800}}, {{{400, 300}}, {{400, 534}}}, {278, 834}},
        {"tall alone", {{100, 300}}, {}, {66, 200}},
        {"tall beside one", {{300, 900}, {800, 600}}, {{{400, 300}}}, {100, 300}},
        {"exactly 2.5 is not tall", {{100, 250}}, {{{240, 600}}}, {0, 0}},
        // Without a floor of one pixel the flat picture's height becomes 0 and a later step divides by it.
        {"flat beside square", {{4000, 2}, {100, 100}}, {{{400, 1}}, {{400, 400}}}, {0, 0}},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageRecord tall;
        // tall is an out parameter. Its path stays empty unless a tall picture is taken out of the
        // rows.
        const auto rows = FilesComponent::buildImageRows(picturesOf(c.pictures), tall);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), c.rows[r].size());
            for (std::size_t i = 0; i < rows[r].size(); ++i) {
                EXPECT_EQ(rows[r][i].width, c.rows[r][i].w) << "row " << r;
                EXPECT_EQ(rows[r][i].height, c.rows[r][i].h) << "row " << r;
            }
        }
        // The tall picture's presence is judged by its path, matching the width-0 convention of
        // the table.
        EXPECT_EQ(tall.path.isEmpty(), c.tall.w == 0);
        if (c.tall.w != 0) {
            EXPECT_EQ(tall.width, c.tall.w);
            EXPECT_EQ(tall.height, c.tall.h);
        }
    }
}

// Feeds sizes with one side near zero, sides up to 65535 and a 0x0 picture, and checks that no
// output side drops below 1 or runs past the bounds.
TEST(BuildImageRows, EverySideIsPositiveForExtremeShapes) {
    // Sizes alone: pictures this large are not allocated. Their areas pass the 32-bit range.
    const std::vector<std::vector<Size>> sets = {{{4000, 2}, {100, 100}},
                                                 {{1, 5000}, {5000, 1}, {3, 3}},
                                                 {{50000, 50000}, {1, 1}},
                                                 {{65535, 65535}, {65535, 65535}, {2, 65535}},
                                                 {{0, 0}, {10, 10}}};
    for (const auto& set : sets) {
        std::vector<ImageRecord> records;
        // Records carry a null QImage and a path that names the size, because layout reads only
        // width and height.
        for (const Size& s : set) records.push_back({QImage(), QString("%1x%2").arg(s.w).arg(s.h), s.w, s.h});
        ImageRecord tall;
        const auto rows = FilesComponent::buildImageRows(records, tall);
        EXPECT_FALSE(rows.empty());
        for (const auto& row : rows)
            for (const ImageRecord& r : row) {
                EXPECT_GE(r.width, 1);
                EXPECT_GE(r.height, 1);
                EXPECT_LE(r.width, 400);
                // The height bound is the two caps multiplied, 600 times 400.
                EXPECT_LE(r.height, 600 * 400);
            }
        if (!tall.path.isEmpty()) {
            EXPECT_GE(tall.width, 1);
            EXPECT_GE(tall.height, 1);
        }
    }
}

// The match ignores case ("a.JPG", "a.Tiff") and looks only at the last suffix, so "a.jpg.txt" is
// not a picture. A bare "jpg" and an empty suffix "a." are rejected.
TEST(FilesComponent, PicturePathsBySuffix) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a.JPG", true}, {"a.jpeg", true}, {"a.webp", true}, {"a.Tiff", true}, {"a.svg", true},
        {"a.jpg.txt", false}, {"a.pdf", false}, {"jpg", false}, {"a.", false}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(FilesComponent::isPicturePath(path), expected) << path;
}

// The size arrives as text. Units step by 1024 and show two decimals, and TB is the largest unit,
// so 2^50 bytes reads "1024.00 TB". Negative, empty, non-numeric or partly numeric text gives
// "Unknown size".
TEST(FileItem, SizeTexts) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"0", "0.00 B"},       {"1023", "1023.00 B"},       {"1024", "1.00 KB"}, {"1536", "1.50 KB"},
        {"1048576", "1.00 MB"}, {"1099511627776", "1.00 TB"}, {"1125899906842624", "1024.00 TB"},
        {"abc", "Unknown size"}, {"-1", "Unknown size"},   {"", "Unknown size"}, {"12x", "Unknown size"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(FileItem::sizeText(text), expected) << text;
}

// Fixture that builds a Message with attached files and adds it to the fixture's chat.
class FilesBody : public ConversationTest {
protected:
    // Every file belongs to message "{M}", claims a size of 2048 and gets the id "{F0}", "{F1}"
    // and so on in path order. Later tests pick rows by these ids.
    Message* filesMessage(bool mine, const std::vector<std::string>& paths, const std::string& text = "caption") {
        Message* m = newMessage(text, mine, "{M}");
        int i = 0;
        for (const std::string& p : paths) {
            net::File f;
            f.filePath = p;
            f.fileName = std::filesystem::path(p).filename().string();
            f.fileId = "{F" + std::to_string(i++) + "}";
            f.messageId = "{M}";
            f.fileSize = "2048";
            m->files.emplace_back(true, f);
        }
        chat->messages.push_back(m);
        return m;
    }
};

// A picture is judged by whether its content loads. fake.png holds text and gone.jpg does not
// exist, so only good.png becomes an image item, scaled from 800x600 to 400x300.
TEST_F(FilesBody, PicturesByContentAndOtherFilesAsRows) {
    const std::string good = picture("good.png", 800, 600);
    const std::string fake = file("fake.png", "this is not a picture");
    const std::string missing = (tmp() / "src" / "gone.jpg").string();
    const std::string doc = file("notes.txt", "hello");
    Message* m = filesMessage(false, {good, fake, missing, doc});
    MessageComponent row(nullptr, nullptr, m, Theme::DARK);
    FilesComponent* body = row.getFilesComponent();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->getImageItems().size(), 1u);
    EXPECT_EQ(body->getImageItems()[0]->size(), QSize(400, 300));
    // A picture that does not load stays a file the user can fetch or open.
    ASSERT_EQ(body->getFileItems().size(), 3u);
    // File rows keep the message's order and skip the file that became an image.
    EXPECT_EQ(body->getFileItems()[0]->getFile()->file.fileId, "{F1}");
    EXPECT_EQ(body->getFileItems()[1]->getFile()->file.fileId, "{F2}");
    EXPECT_EQ(body->getFileItems()[2]->getFile()->file.fileId, "{F3}");
}

// Uses the same sizes as the "tall on the left" layout case, so the body must be at least the row
// width of 400 plus the tall width of 278.
TEST_F(FilesBody, TallPictureWidensTheBodyInsteadOfBeingClipped) {
    const std::string tall = picture("tall.png", 100, 300);
    const std::string a = picture("a.png", 800, 600);
    const std::string b = picture("b.png", 600, 800);
    Message* m = filesMessage(true, {tall, a, b});
    MessageComponent row(nullptr, nullptr, m, Theme::LIGHT);
    FilesComponent* body = row.getFilesComponent();
    // The widget is resized, shown and its layout activated so that child geometries are real
    // before they are checked.
    row.resize(900, 1000);
    row.show();
    static_cast<QWidget&>(row).layout()->activate();
    ASSERT_EQ(body->getImageItems().size(), 3u);
    int right = 0;
    for (ImageGridItem* item : body->getImageItems()) {
        EXPECT_TRUE(body->rect().contains(item->geometry())) << item->getPath().toStdString();
        right = std::max(right, item->geometry().right());
    }
    EXPECT_GE(body->width(), 400 + 278);
}

// The rows show the transfer; what it changed is the message's, which the
// client keeps: the bubble never writes it.
TEST_F(FilesBody, FileRowStatesAndProgress) {
    // Both files start out being sent, so each row should show its animation and 0% as soon as it
    // is built.
    Message* m = filesMessage(true, {file("a.bin", "x"), file("b.bin", "y")});
    for (fileWrapper& w : m->files) w.isLoading = true;  // both being sent
    m->isSending = true;
    MessageComponent row(nullptr, nullptr, m, Theme::DARK);
    FileItem* a = row.getFilesComponent()->getFileItems()[0];
    EXPECT_TRUE(a->getIsAnimationShown()) << "under way from the start";
    EXPECT_EQ(a->getPercentText(), "0%");

    // A negative progress value is shown as 0%.
    const std::vector<std::pair<int, QString>> steps = {{-5, "0%"}, {42, "42%"}, {99, "99%"}};
    for (const auto& [p, text] : steps) {
        row.setProgress(a->getFile()->file, p);
        EXPECT_TRUE(a->getIsAnimationShown()) << p;
        // While a transfer is under way, the row ignores mouse input.
        EXPECT_TRUE(a->testAttribute(Qt::WA_TransparentForMouseEvents)) << p;
        EXPECT_EQ(a->getPercentText(), text) << p;
        EXPECT_TRUE(m->isSending && !m->needsRetry) << p;
    }
    // The message model is updated first through sendOutcome::noteProgress and the row afterwards.
    // A value of 150 ends that file's transfer, and its row reports 100.
    sendOutcome::noteProgress(*m, m->files[0].file.fileId, 150);
    row.setProgress(a->getFile()->file, 150);
    EXPECT_FALSE(a->getIsAnimationShown());
    EXPECT_FALSE(a->getIsLoading());
    EXPECT_EQ(a->getProgress(), 100);
    EXPECT_FALSE(a->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The other file is still to go: the message is not sent yet.
    EXPECT_TRUE(m->isSending);
    EXPECT_FALSE(m->files[0].isLoading);
    EXPECT_TRUE(m->files[1].isLoading);
    // The other row did not move.
    FileItem* b = row.getFilesComponent()->getFileItems()[1];
    EXPECT_TRUE(b->getIsAnimationShown());
    EXPECT_EQ(b->getPercentText(), "0%");
    // Once the second file finishes as well, the message is neither sending nor marked for retry,
    // and no retry button appears.
    sendOutcome::noteProgress(*m, m->files[1].file.fileId, 100);
    row.setProgress(m->files[1].file, 100);
    EXPECT_FALSE(b->getIsAnimationShown());
    EXPECT_FALSE(m->needsRetry || m->isSending);
    EXPECT_FALSE(row.hasRetryButton());
}

TEST_F(FilesBody, RequestedFileLoadedByFileId) {
    // Empty paths and isLoaded false leave both files off disk, so a click has to request them.
    Message* m = filesMessage(false, {"", ""});
    for (auto& w : m->files) w.isLoaded = false;
    convtest::DesktopRecorder desk;
    // For the lifetime of scoped, desktop opening and message boxes go to desk.
    uihooks::ScopedHooks scoped(desk.hooks());
    MessageComponent row(nullptr, nullptr, m, Theme::DARK);
    FileItem* second = row.getFilesComponent()->getFileItems()[1];

    // A click on a file not on disk starts loading and asks for it.
    QSignalSpy asked(row.getFilesComponent(), &FilesComponent::fileClicked);
    emit second->clicked();
    ASSERT_EQ(asked.count(), 1);
    // The signal carries the whole fileWrapper, and its fileId identifies the row that was
    // clicked.
    EXPECT_EQ(asked.at(0).at(0).value<fileWrapper>().file.fileId, "{F1}");
    EXPECT_TRUE(second->getIsAnimationShown());

    const std::string received = file("got.txt", "content");
    fileWrapper arrived(true, m->files[1].file);
    arrived.file.filePath = received;
    // The delivered wrapper is matched to the message's file by fileId. That file takes the new
    // path and becomes loaded, and its row's animation stops.
    row.requestedFileLoaded(arrived);
    EXPECT_EQ(m->files[1].file.filePath, received);
    EXPECT_TRUE(m->files[1].isLoaded);
    EXPECT_FALSE(m->files[0].isLoaded);
    EXPECT_FALSE(second->getIsAnimationShown());

    // An unknown id changes nothing.
    fileWrapper stranger(true, m->files[0].file);
    stranger.file.fileId = "{NOPE}";
    stranger.file.filePath = "elsewhere";
    row.requestedFileLoaded(stranger);
    EXPECT_EQ(m->files[0].file.filePath, "");

    // Now on disk: a click opens it with its absolute path.
    emit second->clicked();
    ASSERT_EQ(desk.opened.size(), 1u);
    // The file is opened as a local-file URL built from the received path.
    EXPECT_EQ(desk.opened[0], QUrl::fromLocalFile(QString::fromStdString(received)));
}

TEST_F(FilesBody, UnloadedErrorLetsTheRowBeClickedAgain) {
    Message* m = filesMessage(false, {""});
    m->files[0].isLoaded = false;
    MessageComponent row(nullptr, nullptr, m, Theme::LIGHT);
    FileItem* item = row.getFilesComponent()->getFileItems()[0];
    QSignalSpy asked(row.getFilesComponent(), &FilesComponent::fileClicked);
    emit item->clicked();
    emit item->clicked();  // still loading: not asked twice
    EXPECT_EQ(asked.count(), 1);
    // After the error the row stops loading, so the next click sends a second request.
    row.requestedFileUnLoadedError(m->files[0]);
    EXPECT_FALSE(item->getIsAnimationShown());
    emit item->clicked();
    EXPECT_EQ(asked.count(), 2);
}

// Suffixes for programs and scripts (exe, sh, desktop, ps1, matched in any case) bring up one
// confirmation box, and only Yes opens the file. A .txt opens without asking, even when it starts
// with "#!".
TEST_F(FilesBody, FilesTheDesktopWouldRunAskFirst) {
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool asked, opened;
    };
    const std::vector<Case> cases = {{"setup.exe", QMessageBox::No, true, false},
                                     {"run.sh", QMessageBox::Yes, true, true},
                                     {"app.desktop", QMessageBox::No, true, false},
                                     {"SCRIPT.PS1", QMessageBox::No, true, false},
                                     {"photo.txt", QMessageBox::No, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        convtest::DesktopRecorder desk;
        desk.boxAnswer = c.answer;
        uihooks::ScopedHooks scoped(desk.hooks());
        EXPECT_EQ(openFileWithDesktop(nullptr, QString::fromStdString(file(c.name, "#!"))), c.opened);
        EXPECT_EQ(desk.boxes.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(desk.opened.size(), c.opened ? 1u : 0u);
    }
    // Marked executable without a telling suffix.
    convtest::DesktopRecorder desk;
    uihooks::ScopedHooks scoped(desk.hooks());
    const QString plain = QString::fromStdString(file("tool", "#!/bin/sh"));
    // With only the owner's execute bit set and no telling suffix, the file still asks first.
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    desk.boxAnswer = QMessageBox::No;
    EXPECT_FALSE(openFileWithDesktop(nullptr, plain));
    EXPECT_EQ(desk.boxes.size(), 1u);
}

TEST_F(FilesBody, CaptionTickAndRetryColours) {
    Message* m = filesMessage(true, {file("a.bin", "x")}, "");
    MessageComponent row(nullptr, nullptr, m, Theme::DARK);
    CaptionItem* caption = row.getFilesComponent()->getCaptionItem();
    EXPECT_FALSE(caption->getIsRead());
    row.setIsRead(true);
    EXPECT_TRUE(caption->getIsRead());
    // A tolerance of 0 means the colour must match exactly.
    EXPECT_COLOR_NEAR(caption->getFillColor(), QColor(132, 132, 130), 0);
    // The retry state recolours the file rows as well as the caption.
    row.getFilesComponent()->setRetry(true);
    EXPECT_COLOR_NEAR(row.getFilesComponent()->getFileItems()[0]->fillColor(), QColor(255, 117, 117), 0);
    // Switching the theme repaints both the caption and the retry colour of the file rows.
    row.setTheme(Theme::LIGHT);
    EXPECT_COLOR_NEAR(caption->getFillColor(), QColor(240, 248, 255), 0);
    EXPECT_COLOR_NEAR(row.getFilesComponent()->getFileItems()[0]->fillColor(), QColor(255, 212, 212), 0);
}

}  // namespace
