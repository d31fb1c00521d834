#pragma once

#include "Records.h"

#include <QJsonObject>
#include <QString>

namespace quillbrook {

// The account's non-secret configuration as stored in the accounts table.
QJsonObject serverToJson(const ServerSettings& server);
bool serverFromJson(const QJsonObject& object, ServerSettings& server);
QJsonObject accountToJson(const Account& account);
bool accountFromJson(const QJsonObject& object, Account& account);

// Returns the message of the first violated rule, or an empty text.
QString validateAccount(const Account& account, bool requireOAuthSettings);

// False when the text holds a control or format character (Cc, Cf).
bool isSafeText(const QString& text);

} // namespace quillbrook
