/*
 * Saves and loads persistent objects as XML through Qt's DOM. TObjXmlPersist holds a QDomDocument
 * only while SaveToStream or LoadFromStream runs, and the two walkers reach it through their owner
 * engine. TObjWriter and TObjReader visit the class metadata in the same order: fields, then
 * properties, then list items. That shared order is what lets a saved document read back member by
 * member. TObjXmlWriter and TObjXmlReader move a current element down with BeginNode/BeginItem and
 * up with EndNode/EndItem. Lists are reached through TRttiEnumerator, which wraps the list's own
 * enumerator and factory.
 */
#include "Common/Repository/ObjXmlPersist.h"

#include "Common/Files/FileUtils.h"

#include "Common/Repository/ValueText.h"
#include "Platform/Runtime/Finally.h"

#include <QDomCDATASection>
#include <QDomNode>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Empties the engine's document when a call ends, however it ends.
class TDocumentScope {
public:
    // The document is created on entry, so XmlDoc() is non-null only inside the call; holding a
    // reference lets the destructor clear the engine's own pointer, also when the call raises.
    explicit TDocumentScope(std::unique_ptr<QDomDocument>& doc) : FDoc(doc) {
        FDoc = std::make_unique<QDomDocument>();
    }
    ~TDocumentScope() { FDoc.reset(); }
    TDocumentScope(const TDocumentScope&) = delete;
    TDocumentScope& operator=(const TDocumentScope&) = delete;

private:
    std::unique_ptr<QDomDocument>& FDoc;
};

// Readers ignore whitespace-only text between elements.
bool IsSignificant(const QDomNode& node) {
    // A CDATA section always counts, even when blank, because the writer stores blank values that
    // way.
    if (node.isText() && !node.isCDATASection())
        return !node.nodeValue().trimmed().isEmpty();
    return true;
}

} // namespace

// ---- TObjPersist

QString TObjPersist::ReadStreamVersion(const TPersistClass&) {
    // The base engine keeps no document, so no version is known.
    return {};
}

void TObjPersist::SaveToFile(TPersistent& object, const QString& fileName) {
    TV_ASSERT(!fileName.isEmpty());
    // What is saved here belongs to the user alone.
    QSaveFile file(fileName);
    TFileUtils::OpenPrivateSaveFile(file);
    // When anything below raises, the temporary file is discarded and the
    // target stays as it was.
    try {
        SaveToStream(object, file);
    } catch (const EOSError&) {
        // The stream's error text is taken before cancelWriting; the rethrown error prefixes it
        // with the file name.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw EOSError(QStringLiteral("%1: %2").arg(fileName, reason));
    }
    // The hook sees a fully written temporary file; if it raises, the QSaveFile is destroyed
    // uncommitted and the target is left untouched.
    if (OnBeforeCommit)
        OnBeforeCommit(fileName);
    TFileUtils::CommitSaveFile(file);
}

void TObjPersist::LoadFromFile(TPersistent& object, const QString& fileName) {
    TV_ASSERT(!fileName.isEmpty());
    QFile file(fileName);
    if (!file.exists())
        return;
    // Opening an existing but unreadable file raises EOSError naming the file.
    if (!file.open(QIODevice::ReadOnly))
        throw EOSError(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
    LoadFromStream(object, file);
}

void TObjPersist::Save(TPersistent& object, const QString& fileName,
                       const TCommitHook& beforeCommit) {
    // A fresh engine per call, so the hook and the document belong to this call only.
    TObjXmlPersist engine;
    engine.OnBeforeCommit = beforeCommit;
    engine.SaveToFile(object, fileName);
}

void TObjPersist::Load(TPersistent& object, const QString& fileName) {
    TObjXmlPersist engine;
    engine.LoadFromFile(object, fileName);
}

// ---- TObjXmlPersist

QString TObjXmlPersist::ReadStreamVersion(const TPersistClass& type) {
    if (!FXmlDoc)
        return {};
    // Only top-level nodes are searched, which reaches the root element; the result is empty when
    // no root carries the class name or it has no version attribute.
    for (QDomNode n = FXmlDoc->firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.toElement().tagName() == type.Name)
            return n.toElement().attribute(QStringLiteral("version"));
    }
    return {};
}

void TObjXmlPersist::SaveToStream(TPersistent& object, QIODevice& stream) {
    TDocumentScope scope(FXmlDoc);
    // The processing instruction becomes the declaration line; toByteArray(2) then indents each
    // nesting level by two spaces.
    FXmlDoc->appendChild(FXmlDoc->createProcessingInstruction(
        QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    {
        TObjXmlWriter writer(this);
        writer.SetTheObject(&object);
        writer.Write();
    }
    const QByteArray bytes = FXmlDoc->toByteArray(2);
    // A short write raises EOSError, which SaveToFile turns into a message naming the file.
    if (stream.write(bytes) != bytes.size())
        throw EOSError(stream.errorString());
}

void TObjXmlPersist::LoadFromStream(TPersistent& object, QIODevice& stream) {
    TDocumentScope scope(FXmlDoc);
    const QByteArray bytes = stream.readAll();
    QString error;
    int line = 0;
    int column = 0;
    if (!FXmlDoc->setContent(bytes, &error, &line, &column))
        throw EXmlParseError(QStringLiteral("%1 (line %2, column %3)")
                                 .arg(error.isEmpty() ? QStringLiteral("Invalid XML") : error)
                                 .arg(line)
                                 .arg(column));
    TObjXmlReader reader(this);
    reader.SetTheObject(&object);
    reader.Read();
}

// ---- TRttiEnumerator

bool TRttiEnumerator::IsEnumerable(const TPersistClass& type) {
    // Complete means an enumerator name, an item type and both callbacks are all present.
    const TListInfo* list = type.FindList();
    return list != nullptr && !list->EnumeratorName.isEmpty() && list->ItemType != nullptr &&
           list->GetEnumerator && list->GetFactory;
}

TRttiEnumerator::TRttiEnumerator(TPersistent& list) {
    const TListInfo* info = list.ClassType().FindList();
    TV_ASSERT(info != nullptr);
    TV_ASSERT(info->GetFactory && info->GetEnumerator && info->ItemType != nullptr);
    // The adapter owns the factory and enumerator it obtains for this list and uses them for one
    // walk.
    FFacInstance = info->GetFactory(list);
    TV_ASSERT(FFacInstance != nullptr);
    FEnumInstance = info->GetEnumerator(list);
    TV_ASSERT(FEnumInstance != nullptr);
    FItemType = &info->ItemType();
    FEnumType = info->EnumeratorName;
}

bool TRttiEnumerator::MoveNext() {
    return FEnumInstance->MoveNext();
}

TPersistent* TRttiEnumerator::GetCurrent() const {
    return FEnumInstance->CurrentObject();
}

TPersistent* TRttiEnumerator::CreateNewElement() {
    return FFacInstance->CreateObject();
}

void TRttiEnumerator::DestroyElement(TPersistent* element) {
    FFacInstance->DestroyObject(element);
}

// ---- walkers

TObjReadWriteBase::TObjReadWriteBase(TObjXmlPersist* owner) : FOwner(owner) {
    TV_ASSERT(owner != nullptr);
}

void TObjReadWriteBase::SetTheObject(TPersistent* object) {
    FTheObject = object;
    FObjectType = nullptr;
    FObjectVersion.clear();
    if (object != nullptr) {
        FObjectType = &object->ClassType();
        FObjectVersion = FObjectType->VersionText();
    }
}

void TObjWriter::Write() {
    if (TheObject() == nullptr)
        return;
    // The root element carries the class name and its version attribute.
    BeginNode(*ObjectType());
    WriteContent(*TheObject(), *ObjectType());
    EndNode();
}

void TObjWriter::WriteContent(TPersistent& object, const TPersistClass& type) {
    // Fields come first, then properties that are both readable and writable, then the list; a
    // member is written only when SavesValue holds. ReadContent uses this same order.
    const std::vector<const TPersistMember*> members = type.AllMembers();
    for (const TPersistMember* m : members) {
        if (m->IsField && m->SavesValue())
            WriteMember(object, *m);
    }
    for (const TPersistMember* m : members) {
        if (!m->IsField && m->Readable() && m->Writable() && m->SavesValue())
            WriteMember(object, *m);
    }
    if (type.IsPersistEnumerator && TRttiEnumerator::IsEnumerable(type))
        WriteList(object);
}

void TObjWriter::WriteMember(TPersistent& object, const TPersistMember& member) {
    BeginNode(member);
    if (member.Kind == TTypeKind::tkClass) {
        TV_ASSERT(member.ClassRef != nullptr);
        // A null sub-object leaves its member element empty.
        if (TPersistent* sub = member.ObjectGetter(object))
            WriteContent(*sub, member.ClassRef());
    } else {
        WriteValue(member, member.Getter(object));
    }
    EndNode();
}

void TObjWriter::WriteList(TPersistent& list) {
    TRttiEnumerator adapter(list);
    // The list element is named after the enumerator class and has no version.
    BeginNode(adapter.EnumType(), QString());
    for (int i = 0; adapter.MoveNext(); ++i) {
        TPersistent* item = adapter.GetCurrent();
        TV_ASSERT(item != nullptr);
        BeginItem(adapter.ItemType(), i);
        WriteContent(*item, adapter.ItemType());
        EndItem();
    }
    EndNode();
}

void TObjReader::Read() {
    if (TheObject() == nullptr)
        return;
    // The stream version is taken from the document before the walk starts.
    FStreamVersion = FOwner->ReadStreamVersion(*ObjectType());
    // When the root element is not named after the class, nothing is read and the object is left
    // unchanged.
    if (!BeginNode(*ObjectType()))
        return;
    ReadContent(*TheObject(), *ObjectType());
    EndNode();
}

void TObjReader::ReadContent(TPersistent& object, const TPersistClass& type) {
    const std::vector<const TPersistMember*> members = type.AllMembers();
    for (const TPersistMember* m : members) {
        if (m->IsField)
            ReadMember(object, *m);
    }
    for (const TPersistMember* m : members) {
        if (!m->IsField && m->Readable() && m->Writable())
            ReadMember(object, *m);
    }
    if (type.IsPersistEnumerator && TRttiEnumerator::IsEnumerable(type))
        ReadList(object);
}

void TObjReader::ReadMember(TPersistent& object, const TPersistMember& member) {
    if (!member.LoadsValue())
        return;
    // A member missing from the document keeps its current value, so a document without newer
    // members still loads.
    if (!BeginNode(member))
        return;
    if (member.Kind == TTypeKind::tkClass) {
        TV_ASSERT(member.ClassRef != nullptr);
        TPersistent* sub = member.ObjectGetter(object);
        // The sub-object must already exist: the reader fills it and never creates it.
        TV_ASSERT(sub != nullptr);
        ReadContent(*sub, member.ClassRef());
    } else {
        member.Setter(object, ReadValue(member));
    }
    EndNode();
}

void TObjReader::ReadList(TPersistent& list) {
    TRttiEnumerator adapter(list);
    if (!BeginNode(adapter.EnumType(), QString()))
        return;
    // Items are read by position, and the loop stops at the first position that is not an item
    // element.
    for (int i = 0; BeginItem(adapter.ItemType(), i); ++i) {
        TPersistent* item = adapter.CreateNewElement();
        TV_ASSERT(item != nullptr);
        {
            // When reading the item raises, the guard destroys the half-read element before the
            // error propagates.
            TUndoOnError destroy([&adapter, item] { adapter.DestroyElement(item); });
            ReadContent(*item, adapter.ItemType());
        }
        EndItem();
    }
    EndNode();
}

// ---- XML walkers

void TObjXmlWriter::WriteValue(const TPersistMember& type, const QVariant& value) {
    TV_ASSERT(!FCurrent.isNull());
    // Existing children are removed first so the element holds only this value; empty text leaves
    // it empty.
    const QString text = ValueText::ToXmlText(type, value);
    while (!FCurrent.firstChild().isNull())
        FCurrent.removeChild(FCurrent.firstChild());
    if (text.isEmpty())
        return;
    QDomDocument* doc = FOwner->XmlDoc();
    // A blank text would be taken for layout by a reader; CDATA keeps it.
    if (text.trimmed().isEmpty())
        FCurrent.appendChild(doc->createCDATASection(text));
    else
        FCurrent.appendChild(doc->createTextNode(text));
}

// The index is unused: the writer simply appends an element named after the item class, with its
// version.
bool TObjXmlWriter::BeginItem(const TPersistClass& type, int) {
    TV_ASSERT(!FCurrent.isNull());
    return TObjReadWriteBase::BeginNode(type);
}

void TObjXmlWriter::EndItem() {
    EndNode();
}

bool TObjXmlWriter::BeginNode(const QString& name, const QString& version) {
    QDomDocument* doc = FOwner->XmlDoc();
    TV_ASSERT(doc != nullptr);
    QDomElement element = doc->createElement(name);
    // With no current element, the new element becomes the document's root.
    if (FCurrent.isNull())
        doc->appendChild(element);
    else
        FCurrent.appendChild(element);
    if (!version.isEmpty())
        element.setAttribute(QStringLiteral("version"), version);
    FCurrent = element;
    return true;
}

void TObjXmlWriter::EndNode() {
    TV_ASSERT(!FCurrent.isNull());
    const QDomNode parent = FCurrent.parentNode();
    TV_ASSERT(!parent.isNull());
    // Leaving the root reaches the document node, which is not an element, so the current element
    // becomes null again.
    FCurrent = parent.isElement() ? parent.toElement() : QDomElement();
}

QVariant TObjXmlReader::ReadValue(const TPersistMember& type) {
    TV_ASSERT(!FCurrent.isNull());
    // text() joins all text inside the element, including a CDATA section.
    return ValueText::FromXmlText(type, FCurrent.text());
}

bool TObjXmlReader::BeginItem(const TPersistClass& type, int index) {
    TV_ASSERT(!FCurrent.isNull());
    if (index < 0)
        return false;
    // Whitespace-only text is skipped, but any other node takes a position. Example: children are
    // whitespace, item, whitespace, item; for index 1 the first item takes position 0 and is
    // skipped, and the second item is taken. A node at the wanted position that is not an element
    // of the item class ends the list.
    int position = 0;
    for (QDomNode n = FCurrent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!IsSignificant(n))
            continue;
        if (position++ < index)
            continue;
        if (!n.isElement() || n.toElement().tagName() != type.Name)
            return false;
        FCurrent = n.toElement();
        return true;
    }
    return false;
}

void TObjXmlReader::EndItem() {
    EndNode();
}

bool TObjXmlReader::BeginNode(const QString& name, const QString&) {
    // At top level the document itself is searched. Only direct children are checked, the first
    // element with the name wins, and the version argument is ignored.
    QDomNode parent = FCurrent;
    if (FCurrent.isNull()) {
        QDomDocument* doc = FOwner->XmlDoc();
        TV_ASSERT(doc != nullptr);
        parent = *doc;
    }
    for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.toElement().tagName() == name) {
            FCurrent = n.toElement();
            return true;
        }
    }
    return false;
}

void TObjXmlReader::EndNode() {
    TV_ASSERT(!FCurrent.isNull());
    const QDomNode parent = FCurrent.parentNode();
    TV_ASSERT(!parent.isNull());
    FCurrent = parent.isElement() ? parent.toElement() : QDomElement();
}
