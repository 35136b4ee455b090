/*
 * Defines the persisted environment item, its repository, and a single built-in environment read
 * from a compiled-in deployment resource. TEnvironment and TEnvironments describe their properties
 * to the persistence layer in StaticClass builders. The setters go through Assign, so only a real
 * change raises Changed. BuiltInEnvironment reads and validates the deployment JSON once and
 * caches it. TEnvironments falls back to it through CreateDefault when loading leaves the list
 * empty or when a reset is asked for. Bad deployment data is raised as ECustom through
 * RaiseDeployment.
 */
#include "Common/Environments/Environments.h"

#include "Common/Util/StrUtilsEx.h"
#include "Platform/Runtime/Finally.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stays at file scope, outside
// the anonymous namespace.
static void InitDeploymentResource() {
    Q_INIT_RESOURCE(deployment);
}

namespace {

const QString kDeploymentFile = QStringLiteral(":/deploy/deployment.json");

// One name=text pair per CRLF-separated line; each name must match a property name registered in
// TEnvironment::StaticClass.
void RegisterDisplayNames() {
    NamedProperties().CreateNamedPropertiesForClass(
        TEnvironment::StaticClass(), QStringLiteral("Id=Azonosító\r\n"
                                                    "Description=Elnevezés\r\n"
                                                    "SSHAddress=SSH szerver címe\r\n"
                                                    "SSHPort=SSH szerver portja\r\n"
                                                    "DBAddress=Adatbázis címe\r\n"
                                                    "DBPort=Adatbázis portja\r\n"
                                                    "DataSnapAddress=Alkalmazás szerver címe\r\n"
                                                    "DataSnapPort=Alkalmazás szerver portja\r\n"
                                                    "SID=Adatbázis SID azonosító\r\n"
                                                    "DBService=Adatbázis SERVICE azonosító\r\n"
                                                    "DBSchema=Adatbázis tulajdonos neve\r\n"
                                                    "SystemType=Rendszer típusa\r\n"
                                                    "UseSSHTunnels=SSH csatornák használata?"));
}

// The display names are registered when the program starts.
[[maybe_unused]] const bool kDisplayNamesRegistered = (RegisterDisplayNames(), true);

// Marked noreturn so callers can use it as a guard with no code after it; every message is wrapped
// under the same title.
[[noreturn]] void RaiseDeployment(const QString& detail) {
    throw ECustom(
        QStringLiteral("Hibás telepítési adatok"),
        FixArticle(QStringLiteral("A beépített környezet adatai nem olvashatók: %1.").arg(detail)));
}

// A missing key leaves value untouched, so the built-in default stays. Any other non-string value,
// such as null or a number, raises.
void ReadText(const QJsonObject& o, const char* key, QString& value) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return;
    if (!v.isString())
        RaiseDeployment(QStringLiteral("a(z) \"%1\" érték nem szöveg").arg(QLatin1String(key)));
    value = v.toString();
}

} // namespace

// ---- system types

const TEnumTypeInfo& EnumTypeInfoOf(TSystemType) {
    // The names follow the enum order, because SystemTypeDisplayName indexes them by int(type).
    static const TEnumTypeInfo info{
        QStringLiteral("TSystemType"),
        {QStringLiteral("stDeveloper"), QStringLiteral("stTest"), QStringLiteral("stProduction")}};
    return info;
}

const QStringList& SystemTypeNames() {
    static const QStringList names = {QStringLiteral("stDeveloper=Fejlesztői"),
                                      QStringLiteral("stTest=Teszt"),
                                      QStringLiteral("stProduction=Éles")};
    return names;
}

QString SystemTypeDisplayName(TSystemType type) {
    // The enum name at position int(type), for example "stTest", is looked up in SystemTypeNames
    // and gives "Teszt". An index outside the list gives an empty name to look up.
    return NameValueLookup(SystemTypeNames(), EnumTypeInfoOf(type).Names.value(int(type)));
}

// ---- TEnvironment

const TPersistClass& TEnvironment::StaticClass() {
    using E = TEnvironment;
    // Every property gets both markers: it is persisted and it takes part in named display.
    const PersistMember persist;
    const StringNamedValue named;
    // A function-local static, so the class is built and registered only on the first call.
    static const TPersistClass& cls =
        TClassBuilder<E>(QStringLiteral("TEnvironment"), &TItem::StaticClass())
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .Property(QStringLiteral("Id"), &E::Id, &E::SetId, persist, named)
            .Property(QStringLiteral("Description"), &E::Description, &E::SetDescription, persist,
                      named)
            .Property(QStringLiteral("SSHAddress"), &E::SSHAddress, &E::SetSSHAddress, persist,
                      named)
            .Property(QStringLiteral("SSHPort"), &E::SSHPort, &E::SetSSHPort, persist, named)
            .Property(QStringLiteral("DBAddress"), &E::DBAddress, &E::SetDBAddress, persist, named)
            .Property(QStringLiteral("DBPort"), &E::DBPort, &E::SetDBPort, persist, named)
            .Property(QStringLiteral("DataSnapAddress"), &E::DataSnapAddress,
                      &E::SetDataSnapAddress, persist, named)
            .Property(QStringLiteral("DataSnapPort"), &E::DataSnapPort, &E::SetDataSnapPort,
                      persist, named)
            .Property(QStringLiteral("SID"), &E::SID, &E::SetSID, persist, named)
            .Property(QStringLiteral("DBService"), &E::DBService, &E::SetDBService, persist, named)
            .Property(QStringLiteral("DBSchema"), &E::DBSchema, &E::SetDBSchema, persist, named)
            .Property(QStringLiteral("SystemType"), &E::SystemType, &E::SetSystemType, persist,
                      named)
            .Property(QStringLiteral("UseSSHTunnels"), &E::UseSSHTunnels, &E::SetUseSSHTunnels,
                      persist, named)
            .Register();
    return cls;
}

// The new item's number comes from the owner list's count when Construct runs. In a list holding 2
// items it becomes "Env2" / "Környezet 2"; with no owner it becomes "Env0". An owner that is not a
// TItemList throws.
void TEnvironment::Construct(QObject* owner) {
    TItem::Construct(owner);
    int count = 0;
    if (owner != nullptr) {
        const auto* list = dynamic_cast<const TItemList*>(owner);
        if (list == nullptr)
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        count = list->Count();
    }
    SetId(Format(QStringLiteral("Env%d"), {count}));
    SetDescription(Format(QStringLiteral("Környezet %d"), {count}));
}

QString TEnvironment::GetDisplayName() const {
    return QStringLiteral("környezet");
}

// Equal values return early, so Changed fires only on a real change.
template <class V> void TEnvironment::Assign(V& field, const V& value) {
    if (field == value)
        return;
    field = value;
    Changed();
}

void TEnvironment::SetSSHAddress(const QString& value) {
    Assign(FSSHAddress, value);
}
void TEnvironment::SetSSHPort(quint16 value) {
    Assign(FSSHPort, value);
}
void TEnvironment::SetDBAddress(const QString& value) {
    Assign(FDBAddress, value);
}
void TEnvironment::SetDBPort(quint16 value) {
    Assign(FDBPort, value);
}
void TEnvironment::SetDataSnapAddress(const QString& value) {
    Assign(FDataSnapAddress, value);
}
void TEnvironment::SetDataSnapPort(quint16 value) {
    Assign(FDataSnapPort, value);
}
void TEnvironment::SetSID(const QString& value) {
    Assign(FSID, value);
}
void TEnvironment::SetDBService(const QString& value) {
    Assign(FDBService, value);
}
void TEnvironment::SetDBSchema(const QString& value) {
    Assign(FDBSchema, value);
}
void TEnvironment::SetSystemType(TSystemType value) {
    // Only the three listed system types are accepted.
    TV_ASSERT(value >= stDeveloper && value <= stProduction);
    Assign(FSystemType, value);
}
void TEnvironment::SetUseSSHTunnels(bool value) {
    Assign(FUseSSHTunnels, value);
}

TEnvironment* TEnvironmentEnumerator::Current() const {
    // The cast relies on the enumerated repository holding only TEnvironment items, as
    // GetItemClass declares.
    return static_cast<TEnvironment*>(TItemEnumerator::Current());
}

// ---- built-in environment

TBuiltInEnvironment TBuiltInEnvironment::FromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A parse failure gives a null document, and the parser's error text becomes the detail.
    if (doc.isNull())
        RaiseDeployment(error.errorString());
    if (!doc.isObject())
        RaiseDeployment(QStringLiteral("nem JSON objektum"));
    TBuiltInEnvironment result;
    const QJsonValue envValue = doc.object().value(QStringLiteral("environment"));
    // With no "environment" object, every built-in value keeps its default.
    if (envValue.isUndefined())
        return result;
    if (!envValue.isObject())
        RaiseDeployment(QStringLiteral("az \"environment\" érték nem objektum"));
    const QJsonObject env = envValue.toObject();
    // Only the two addresses belong to the deployment; every other value of
    // the built-in environment is fixed.
    for (auto it = env.constBegin(); it != env.constEnd(); ++it) {
        // Any key other than these two is rejected; for example {"environment":{"dbPort":1}}
        // raises.
        if (it.key() != QLatin1String("sshHost") && it.key() != QLatin1String("dbHost"))
            RaiseDeployment(QStringLiteral("a(z) \"%1\" érték nem adható meg").arg(it.key()));
    }
    ReadText(env, "sshHost", result.SSHAddress);
    ReadText(env, "dbHost", result.DBAddress);
    return result;
}

const TBuiltInEnvironment& BuiltInEnvironment() {
    // The lambda runs once. If it throws, the static stays uninitialised and the next call tries
    // again, so a bad deployment raises on every call.
    static const TBuiltInEnvironment value = [] {
        InitDeploymentResource();
        QFile file(kDeploymentFile);
        if (!file.open(QIODevice::ReadOnly))
            RaiseDeployment(file.errorString());
        return TBuiltInEnvironment::FromJson(file.readAll());
    }();
    return value;
}

// ---- TEnvironments

const TPersistClass& TEnvironments::StaticClass() {
    // Registered once, on the first call, like TEnvironment::StaticClass.
    static const TPersistClass& cls =
        TClassBuilder<TEnvironments>(QStringLiteral("TEnvironments"), &TRepository::StaticClass())
            .Mark(PersistEnumerator{})
            .Mark(PersistVersion{QStringLiteral("1.0")})
            .List(QStringLiteral("TEnvironmentEnumerator"), &TEnvironment::StaticClass,
                  &TEnvironments::GetEnumerator, &TEnvironments::GetFactory)
            .Register();
    return cls;
}

const TItemClass& TEnvironments::GetItemClass() const {
    return ClassOf<TEnvironment>();
}

QString TEnvironments::GetFileName() const {
    // The environments file lives where the repository's base file name points.
    return TRepository::GetFileName() + QStringLiteral("Environments.xml");
}

QString TEnvironments::GetPluralDisplayName() const {
    return QStringLiteral("környezetek");
}

std::unique_ptr<TEnvironmentEnumerator> TEnvironments::GetEnumerator() const {
    return std::make_unique<TEnvironmentEnumerator>(*this);
}

TEnvironment* TEnvironments::FindEnvironment(const QString& id) const {
    return static_cast<TEnvironment*>(Find(id));
}

QList<TEnvironment*> TEnvironments::Environments() const {
    QList<TEnvironment*> result;
    for (TItem* item : *this)
        result.append(static_cast<TEnvironment*>(item));
    return result;
}

void TEnvironments::CreateDefault() {
    // The built-in values are read before anything is created, so a deployment error throws
    // without leaving a new item behind.
    const TBuiltInEnvironment& values = BuiltInEnvironment();
    TEnvironment* env = Create<TEnvironment>(this);
    // If any setter below throws, the partly set environment is destroyed instead of staying in
    // the list.
    TUndoOnError destroy([env] { DestroyHalfMade(env); });
    env->SetId(values.Id);
    env->SetDescription(values.Description);
    env->SetSSHAddress(values.SSHAddress);
    env->SetSSHPort(values.SSHPort);
    env->SetDBAddress(values.DBAddress);
    env->SetDBPort(values.DBPort);
    env->SetSID(values.SID);
    env->SetDBService(values.DBService);
    env->SetDBSchema(values.DBSchema);
    env->SetSystemType(values.SystemType);
    env->SetDataSnapAddress(values.DataSnapAddress);
    env->SetDataSnapPort(values.DataSnapPort);
    env->SetUseSSHTunnels(values.UseSSHTunnels);
}

// A load error is returned as text instead of thrown, and the list is cleared so partly loaded
// items are not kept. An empty result, whether from an error or from an empty file, gets the
// default environment. On success the returned text is empty, and errors from CreateDefault still
// propagate.
QString TEnvironments::LoadOrCreateDefault() {
    QString error;
    try {
        Load();
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
        Clear();
    }
    if (Count() == 0)
        CreateDefault();
    return error;
}

void TEnvironments::DoReset() {
    // Every user environment is discarded, then the default is written straight to the file.
    Clear();
    CreateDefault();
    Save();
}
