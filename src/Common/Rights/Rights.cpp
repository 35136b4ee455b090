/*
 * Holds a fixed row of RightCount rights, each valued 0 to 4, and reports changes to one handler.
 * A right passes itself to DoChange when its value changes. BeginUpdate and EndUpdate nest by
 * count, and the outermost EndUpdate reports once more with a null right. The string forms hold
 * one digit per right starting at right 1, so right 0 is never set from a string.
 */
#include "Common/Rights/Rights.h"

#include "Platform/Runtime/Exception.h"
#include "Platform/Runtime/Finally.h"

#include <algorithm>
#include <exception>

TRight::TRight(TRights* owner, quint8 position) : FPosition(position), FOwner(owner) {
    TV_ASSERT(owner != nullptr);
}

// An equal value reports nothing, so only real changes reach the handler.
void TRight::SetValue(TRightValue value) {
    if (value == FValue)
        return;
    FValue = value;
    FOwner->DoChange(this);
}

TRights::TRights() {
    for (int i = 0; i < RightCount; ++i)
        FRights[i] = std::make_unique<TRight>(this, quint8(i));
}

void TRights::EndUpdate() {
    TV_ASSERT(FUpdateCount > 0);
    if (--FUpdateCount == 0)
        DoChange(nullptr);
}

void TRights::DoChange(TRight* right) {
    if (FOnChange)
        FOnChange(right);
}

TRight& TRights::Rights(int index) {
    TV_ASSERT(index >= 0 && index < RightCount);
    return *FRights[index];
}

const TRight& TRights::Rights(int index) const {
    TV_ASSERT(index >= 0 && index < RightCount);
    return *FRights[index];
}

// Only the digits 0 to 4 are values: '3' gives 3, while '5' or a letter answers false and leaves
// value untouched.
bool TRights::CharToValue(QChar c, TRightValue& value) {
    if (c < QLatin1Char('0') || c > QLatin1Char('4'))
        return false;
    value = TRightValue(c.unicode() - '0');
    return true;
}

void TRights::Clear() {
    BeginUpdate();
    // While another error is on its way out, an error of the change handler
    // is dropped so that the first one arrives.
    const TFinally update([this] { EndUpdate(); });
    for (auto& right : FRights)
        right->SetValue(rvNone);
}

void TRights::AssignFromString(const QString& rights) {
    BeginUpdate();
    const TFinally update([this] { EndUpdate(); });
    Clear();
    // Characters past MaxStringLength are ignored, and one that is no digit leaves its right at
    // rvNone: "2x1" sets right 1 to 2 and right 3 to 1.
    const qsizetype n = std::min<qsizetype>(rights.size(), MaxStringLength);
    for (qsizetype i = 0; i < n; ++i) {
        TRightValue value = rvNone;
        if (CharToValue(rights.at(i), value))
            FRights[i + 1]->SetValue(value);
    }
}

void TRights::AddFromString(const QString& rights) {
    BeginUpdate();
    const TFinally update([this] { EndUpdate(); });
    // Nothing is cleared and a right is only raised: "13" on rights 1 and 2 holding 2 and 2 leaves
    // them at 2 and 3.
    const qsizetype n = std::min<qsizetype>(rights.size(), MaxStringLength);
    for (qsizetype i = 0; i < n; ++i) {
        TRightValue value = rvNone;
        if (CharToValue(rights.at(i), value) && value > FRights[i + 1]->Value())
            FRights[i + 1]->SetValue(value);
    }
}
