// The slots the client bridge reaches by name: each must exist with exactly
// this normalised signature, and every argument type must be known to Qt by
// name, or a posted call fails only at run time with a warning.

#include "ui/chats/FriendSearchDialogComponent.h"
#include "ui/common/MetaTypes.h"
#include "ui/profile/FieldsEditComponent.h"
#include "ui/profile/PasswordEditComponent.h"
#include "ui/profile/ProfileEditorWidget.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>

namespace {

struct SlotCase {
    const QMetaObject* meta;
    const char* signature;
};

TEST(SlotsByName, EveryPostedSlotExistsWithKnownArgumentTypes) {
    registerMetaTypes();
    const SlotCase cases[] = {
        {&FriendSearchDialogComponent::staticMetaObject, "supplyNewFriendsList(std::vector<FriendInfo*>)"},
        {&FriendSearchDialogComponent::staticMetaObject, "supplyAvatar(Avatar*,std::string)"},
        {&FriendSearchDialogComponent::staticMetaObject, "onFriendComponentClicked(QString)"},
        {&PasswordEditComponent::staticMetaObject, "showNewPasswordInput()"},
        {&PasswordEditComponent::staticMetaObject, "showErrorLabelPasswordInput()"},
        {&PasswordEditComponent::staticMetaObject, "showCurrentPasswordInput()"},
        {&FieldsEditComponent::staticMetaObject, "setErrorText(QString)"},
        {&ProfileEditorWidget::staticMetaObject, "close()"},
        {&ProfileEditorWidget::staticMetaObject, "setFieldsEditor()"},
        {&ProfileEditorWidget::staticMetaObject, "setPasswordEditor()"},
        {&ProfileEditorWidget::staticMetaObject, "setPhotoEditor()"},
    };
    for (const SlotCase& c : cases) {
        const int index = c.meta->indexOfSlot(QMetaObject::normalizedSignature(c.signature));
        ASSERT_GE(index, c.meta->methodOffset()) << c.meta->className() << "::" << c.signature;
        const QMetaMethod method = c.meta->method(index);
        for (int i = 0; i < method.parameterCount(); ++i)
            EXPECT_TRUE(QMetaType::fromName(method.parameterTypeName(i)).isValid())
                << c.signature << " argument " << method.parameterTypeName(i).constData();
    }
}

}  // namespace
