/*
 * Turns the field map and a dialect into the SQL of the Address table, and settles the id keys and
 * UIDs stored in it. The statements share fragments with numbered parameters, so columns and
 * parameter numbers must change together, along with the code that binds them. A row stored
 * without a UID is known by one computed from its contents, while a new record gets a random one.
 * Two classes mark 16-bit id keys in bitsets, for the stored rows and for a batch.
 */
#include "data/store/table_description.h"

#include "data/number_reading.h"

#include <QUuid>

namespace kinroll::table {

std::string quoted(const char *identifier)
{
    std::string text = "\"";
    for (const char *c = identifier; *c; ++c) {
        // A quote inside the name is doubled, as SQL asks: a"b becomes "a""b".
        if (*c == '"')
            text += '"';
        text += *c;
    }
    return text + '"';
}

namespace {

// The suffix follows each column name; createTable passes the text type in it, so one list serves
// queries and definitions alike.
std::string fieldColumns(const char *suffix = "")
{
    std::string list;
    for (const FieldSpec &spec : kFieldMap) {
        if (!list.empty())
            list += ", ";
        list += quoted(spec.column) + suffix;
    }
    return list;
}

std::string parameters(const Dialect &d, int count)
{
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? ", " : "") + d.parameter(i);
    return list;
}

} // namespace

std::string statement(Query query, const Dialect &d)
{
    // Ends in a space so that a clause can follow directly; LargestId, which has none, cuts it
    // off.
    const std::string from = " FROM " + d.table + " ";
    const std::string select = "SELECT " + d.rowNo + ", " + fieldColumns() + ", " + d.uid + from;
    const std::string byRowNo = d.rowNo + " = " + d.parameter(1);
    const std::string byIdKey = d.idKey + " = " + d.parameter(1);
    const std::string inOrder = "ORDER BY " + d.rowNo;
    switch (query) {
    case Query::First:
        return select + inOrder + " LIMIT 1";
    case Query::Last:
        return select + inOrder + " DESC LIMIT 1";
    case Query::Next:
        return select + "WHERE " + d.rowNo + " > " + d.parameter(1) + " " + inOrder + " LIMIT 1";
    case Query::Previous:
        // Descending, so that the limit keeps the nearest row: of rows 3, 5 and 9, the one before
        // 9 is 5, where ascending order would give 3.
        return select + "WHERE " + d.rowNo + " < " + d.parameter(1) + " " + inOrder + " DESC LIMIT 1";
    case Query::Row:
        return select + "WHERE " + byRowNo;
    case Query::RowForWrite:
        return select + "WHERE " + byRowNo + d.rowLock;
    case Query::FindById:
        // No limit here: ids are rounded to their key, so several rows can match, and hasExactId
        // tells them apart.
        return select + "WHERE " + byIdKey + " " + inOrder;
    case Query::LargestId:
        return "SELECT max(" + d.idKey + ")" + from.substr(0, from.size() - 1);
    case Query::IdTaken:
        return "SELECT 1" + from + "WHERE " + byIdKey + " LIMIT 1";
    case Query::IdTakenByOther:
        return "SELECT 1" + from + "WHERE " + byIdKey + " AND " + d.rowNo + " <> " + d.parameter(2) + " LIMIT 1";
    case Query::Insert:
        return "INSERT INTO " + d.table + " (" + fieldColumns() + ", " + d.idKey + ", " + d.uid + ") VALUES (" +
               parameters(d, kFieldCount + 2) + ")" + d.insertReturning;
    case Query::Update: {
        std::string sets;
        // Counts the parameters as they are written: the fields first, then IdKey and UID, and
        // last the RowNo in the WHERE clause.
        int n = 0;
        for (const FieldSpec &spec : kFieldMap)
            sets += quoted(spec.column) + " = " + d.parameter(++n) + ", ";
        sets += d.idKey + " = " + d.parameter(++n) + ", ";
        // The bound UID takes effect only where the row has none, so an update never replaces a
        // stored one.
        sets += d.uid + " = COALESCE(" + d.uid + ", " + d.parameter(++n) + ")";
        return "UPDATE " + d.table + " SET " + sets + " WHERE " + d.rowNo + " = " + d.parameter(n + 1);
    }
    case Query::Remove:
        return "DELETE" + from + "WHERE " + byRowNo;
    case Query::AllRows:
        return select + inOrder;
    case Query::PageAfter:
        // Each page starts after the last RowNo of the one before, so rows removed between reads
        // do not shift the next page.
        return select + "WHERE " + d.rowNo + " > " + d.parameter(1) + " " + inOrder + " LIMIT " +
               std::to_string(d.pageRows);
    case Query::IdsBetween:
        return "SELECT " + d.idKey + from + "WHERE " + d.idKey + " BETWEEN " + d.parameter(1) + " AND " +
               d.parameter(2);
    case Query::SameRow: {
        std::string terms;
        int n = 0;
        // Plain = is never true for NULL, so a row with an absent field would not match its own
        // values. The UID is not compared.
        for (const FieldSpec &spec : kFieldMap)
            terms += quoted(spec.column) + " IS NOT DISTINCT FROM " + d.parameter(++n) + " AND ";
        terms += d.idKey + " IS NOT DISTINCT FROM " + d.parameter(++n) + d.idKeyParameterCast;
        return "SELECT " + d.rowNo + from + "WHERE " + terms + " " + inOrder + " LIMIT 1";
    }
    case Query::StoredIdKeys:
        return "SELECT " + d.idKey + from + "WHERE " + d.idKey + " IS NOT NULL";
    }
    return std::string();
}

std::string createTable(const Dialect &d, bool ifMissing)
{
    return std::string("CREATE TABLE ") + (ifMissing ? "IF NOT EXISTS " : "") + d.table + " (" + d.rowNo + " " + d.rowNoDefinition + ", " +
           fieldColumns((" " + d.textType).c_str()) + ", " + d.idKey + " " + d.idKeyType + ", " + d.uid + " " +
           d.textType + ")";
}

std::string createIdKeyIndex(const Dialect &d, bool unique)
{
    // Even a unique index admits many rows whose IdKey is NULL, so ids that read as no number do
    // not collide.
    return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + d.idKeyIndex + " ON " +
           d.table + " (" + d.idKey + ")";
}

std::optional<qint16> idKey(const AddressRecord &record)
{
    return readId(record.text(Field::AddressId));
}

bool hasExactId(const AddressRecord &record, qint16 id)
{
    const std::optional<QString> &stored = record.value(Field::AddressId);
    return stored && readExactId(*stored) == id;
}

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).prepend(QLatin1String("urn:uuid:"));
}

QString derivedUid(RowKey key, const AddressRecord &record)
{
    // Our own namespace, so that no other program's names give these UUIDs.
    static const QUuid kNamespace(QStringLiteral("{6b1f3c2e-9d4a-5e07-8c21-4f0a7d9e3b56}"));
    // Row 7 with id 3, no date, last name Ito and an empty first name gives the lines "7", "=3",
    // "", "=Ito" and "=". Changing the fields, their order or the separators would change the UID
    // of every row still stored without one.
    QString name = QString::number(key);
    for (const Field field : {Field::AddressId, Field::Date, Field::LastName, Field::FirstName}) {
        const std::optional<QString> &value = record.value(field);
        // An absent value and an empty one give different names. Reads once dropped a
        // leading U+FEFF, and the UIDs derived then are known elsewhere: it is left out.
        name += QLatin1Char('\n');
        if (value) {
            const QStringView text(*value);
            name += QLatin1Char('=');
            name += text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
        }
    }
    return QUuid::createUuidV5(kNamespace, name).toString(QUuid::WithoutBraces).prepend(QLatin1String("urn:uuid:"));
}

QString uidToStore(const AddressRecord &record)
{
    // The new UID is random at each call. To keep a row's derived UID, a write must bind a record
    // that already carries it, as recordWithUid gives.
    return record.uid().isEmpty() ? newUid() : record.uid();
}

QString uidOf(const StoredRow &row)
{
    return row.uidStored ? row.record.uid() : derivedUid(row.key, row.record);
}

AddressRecord recordWithUid(const StoredRow &row)
{
    AddressRecord record = row.record;
    if (!row.uidStored)
        record.setUid(derivedUid(row.key, row.record));
    return record;
}

void StoredIds::add(int idKey)
{
    // Shifts -32768..32767 to bits 0..65535. The key must lie in that range: set() throws
    // std::out_of_range beyond it.
    m_seen.set(size_t(idKey + 32768));
    // The first key stands in for the missing maximum, so a table of negative ids alone still gets
    // its true largest.
    m_largest = std::max(m_largest.value_or(idKey), idKey);
}

BatchIds::BatchIds(const std::vector<AddressRecord> &records)
{
    for (const AddressRecord &record : records) {
        const std::optional<qint16> id = idKey(record);
        // Records without an id key do not count as repeats of each other.
        if (!id)
            continue;
        // Tested before the bit is set, or each record would seem to repeat itself.
        if (contains(*id))
            m_repeated = true;
        m_seen.set(size_t(int(*id) + 32768));
        // The limits start crossed, so the first key sets both: keys 5, 2 and 9 end as 2 and 9.
        m_low = std::min(m_low, int(*id));
        m_high = std::max(m_high, int(*id));
    }
}

} // namespace kinroll::table
