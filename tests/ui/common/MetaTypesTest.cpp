/*
 * Checks that registerMetaTypes makes the types passed between threads known to Qt by name, and
 * that QMetaObject::invokeMethod can then carry them in queued calls. Receiver records every value
 * that its two slots get, so the test can compare what arrives with what was sent.
 */
#include "ui/common/MetaTypes.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QObject>
#include <QTest>

namespace {

class Receiver : public QObject {
    Q_OBJECT

public:
    int calls = 0;
    Theme theme = Theme::DARK;
    Chat* chat = nullptr;
    std::string text;
    net::File file;
    std::vector<FriendInfo*> found;

public slots:
    void take(Theme t, Chat* c, std::string s, net::File f) {
        ++calls;
        theme = t;
        chat = c;
        text = std::move(s);
        file = std::move(f);
    }
    void takeFound(std::vector<FriendInfo*> v, fileWrapper, Message*, Avatar*) {
        ++calls;
        found = std::move(v);
    }
};

TEST(MetaTypes, EveryBridgeTypeIsKnownByName) {
    registerMetaTypes();
    registerMetaTypes();  // twice is harmless
    for (const char* name : {"Chat*", "Message*", "Avatar*", "Theme", "net::File", "fileWrapper", "std::string",
                             "std::vector<FriendInfo*>"}) {
        // A name that is valid here is what lets Q_ARG and string-based signatures find the type.
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    }
}

TEST(MetaTypes, QueuedCallsByNameCarryTheValues) {
    registerMetaTypes();
    Receiver r;
    Chat chat;
    net::File f;
    f.fileName = "a.txt";
    // A queued call copies its arguments into an event, so each type must be registered, or
    // invokeMethod returns false.
    ASSERT_TRUE(QMetaObject::invokeMethod(&r, "take", Qt::QueuedConnection, Q_ARG(Theme, Theme::LIGHT),
                                          Q_ARG(Chat*, &chat), Q_ARG(std::string, std::string("hello")),
                                          Q_ARG(net::File, f)));
    FriendInfo friendInfo;
    std::vector<FriendInfo*> found{&friendInfo};
    ASSERT_TRUE(QMetaObject::invokeMethod(&r, "takeFound", Qt::QueuedConnection,
                                          Q_ARG(std::vector<FriendInfo*>, found), Q_ARG(fileWrapper, fileWrapper()),
                                          Q_ARG(Message*, nullptr), Q_ARG(Avatar*, nullptr)));
    EXPECT_EQ(r.calls, 0);  // queued, not direct
    // The slots run only once the event loop delivers the posted calls, which QTRY_COMPARE lets
    // happen.
    QTRY_COMPARE(r.calls, 2);
    EXPECT_EQ(r.theme, Theme::LIGHT);
    EXPECT_EQ(r.chat, &chat);
    EXPECT_EQ(r.text, "hello");
    EXPECT_EQ(r.file.fileName, "a.txt");
    ASSERT_EQ(r.found.size(), 1u);
    EXPECT_EQ(r.found[0], &friendInfo);
}

}  // namespace

#include "MetaTypesTest.moc"
