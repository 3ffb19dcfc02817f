/*
 * Builds the catalogue queries that describe the register's table and the two sync tables, and
 * judges their answers against the columns the register expects. Rows from tableShapeSql go to
 * tableShape and those from syncShapeSql to syncShape; both readers pick values by column
 * position, so a query and its reader must change together. No statement is run here: the SQL goes
 * out as text, and the readers take a finished result that they neither keep nor clear. Mismatches
 * become phrases starting with "it" or "its", joined by semicolons.
 */
#include "data/postgres/postgres_schema.h"

#include "data/postgres/postgres_connection.h"
#include "data/store/sync_table.h"
#include "data/store/table_description.h"

#include <QHash>
#include <QStringList>

namespace kinroll::pg {

namespace {

// The columns as the register's table has them, in PostgreSQL's own type names.
QList<QPair<QString, QString>> expectedColumns()
{
    // The types are compared as text with what format_type gives, so an alias would never match:
    // it must be bigint, not int8. A varchar(50) column comes back as "character varying(50)" and
    // so differs from text.
    QList<QPair<QString, QString>> columns{{QLatin1String(table::kRowNo), QStringLiteral("bigint")}};
    for (const FieldSpec &spec : kFieldMap)
        columns.append({QLatin1String(spec.column), QStringLiteral("text")});
    columns.append({QLatin1String(table::kIdKey), QStringLiteral("smallint")});
    columns.append({QLatin1String(table::kUid), QStringLiteral("text")});
    return columns;
}

// Turns pg_class.relkind into words that fit between "it is" and ", not a table".
QString relationKind(const QByteArray &kind)
{
    if (kind == "v")
        return QStringLiteral("a view");
    if (kind == "m")
        return QStringLiteral("a materialized view");
    if (kind == "f")
        return QStringLiteral("a foreign table");
    if (kind == "p")
        return QStringLiteral("a partitioned table");
    if (kind == "S")
        return QStringLiteral("a sequence");
    // Indexes and composite types share the relation names too, and end up here.
    return QStringLiteral("not a plain table");
}

struct Column
{
    QString type;
    // pg_attribute.attidentity: "a" for ALWAYS, "d" for BY DEFAULT, empty for a column that is no
    // identity.
    QByteArray identity;
    // True when a valid unique index holds this column and nothing else. An index over two
    // columns, or one with a WHERE clause, would still let the same value in twice.
    bool uniqueAlone = false;
};

} // namespace

// The name resolves as in the statements (the search path), and only the catalogue
// is read: no lock on the table itself.
QByteArray tableShapeSql()
{
    // to_regclass reads its text as an identifier and folds unquoted letters to lower case, so the
    // name goes in with its quotes.
    const QByteArray name = QByteArray::fromStdString(table::quoted(table::kTable));
    // For an unknown name to_regclass gives NULL, which equals no oid, so no row comes back. The
    // LEFT JOIN keeps one row for a relation without columns. Dropped columns stay in pg_attribute
    // and system columns have negative numbers, hence both filters.
    return "SELECT c.relkind::text, a.attname::text, format_type(a.atttypid, a.atttypmod), "
           "a.attidentity::text, "
           "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisunique AND i.indisvalid "
           "AND i.indnatts = 1 AND i.indkey[0] = a.attnum AND i.indpred IS NULL AND i.indexprs IS NULL) "
           "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
           "AND NOT a.attisdropped WHERE c.oid = to_regclass('" +
           name + "') ORDER BY a.attnum";
}

// Checks existence, kind, columns and index in that order, and the first that fails decides the
// state. The result must have succeeded: a failed one also has no rows and would read as Missing.
TableShape tableShape(const PGresult *result)
{
    TableShape shape;
    const int rows = PQntuples(result);
    if (rows == 0)
        return shape;
    // The kind is repeated on each row, so the first row is enough.
    const QByteArray kind(PQgetvalue(result, 0, 0));
    if (kind != "r") {
        shape.state = TableShape::State::Differs;
        shape.difference = QStringLiteral("it is %1, not a table").arg(relationKind(kind));
        return shape;
    }
    QHash<QString, Column> found;
    // QHash keeps no order; this list lets surplus columns be named in the table's own order.
    QStringList order;
    for (int i = 0; i < rows; ++i) {
        // A table without columns gives one row with a NULL name; its columns are then all
        // reported missing.
        if (PQgetisnull(result, i, 1))
            continue;
        const QString name = QString::fromUtf8(PQgetvalue(result, i, 1));
        found.insert(name, {QString::fromUtf8(PQgetvalue(result, i, 2)), QByteArray(PQgetvalue(result, i, 3)),
                            QByteArray(PQgetvalue(result, i, 4)) == "t"});
        order.append(name);
    }
    QStringList differences;
    QStringList missing;
    QStringList known;
    // A column gets at most one complaint: absent, else wrong type, else not an identity. Position
    // is not compared, so a column added later at the end fits as well.
    for (const auto &[name, type] : expectedColumns()) {
        known.append(name);
        const auto it = found.constFind(name);
        if (it == found.constEnd())
            missing << name;
        else if (it->type != type)
            differences << QStringLiteral("its column %1 is of type %2, not %3").arg(name, it->type, type);
        else if (name == QLatin1String(table::kRowNo) && it->identity.isEmpty())
            differences << QStringLiteral("its column %1 is not an identity column").arg(name);
    }
    QStringList extra;
    for (const QString &name : order) {
        if (!known.contains(name))
            extra << name;
    }
    // Must come before the missing names are turned into a difference. It holds only if UID is the
    // sole deviation; a UID of another type, or one more column, gives Differs. The id index is
    // not looked at on this path.
    if (differences.isEmpty() && extra.isEmpty() && missing == QStringList{QLatin1String(table::kUid)}) {
        shape.state = TableShape::State::NoUid;
        return shape;
    }
    // Put in front, so that absent columns are named first: two of them, A and B, give "it has no
    // columns A, B; its column ...".
    if (!missing.isEmpty())
        differences.prepend(QStringLiteral("it has no column%1 %2")
                                .arg(missing.size() > 1 ? QStringLiteral("s") : QString(),
                                     missing.join(QStringLiteral(", "))));
    if (!extra.isEmpty())
        differences << QStringLiteral("it has the column%1 %2, which the register does not have")
                           .arg(extra.size() > 1 ? QStringLiteral("s") : QString(),
                                extra.join(QStringLiteral(", ")));
    if (!differences.isEmpty()) {
        shape.state = TableShape::State::Differs;
        shape.difference = differences.join(QStringLiteral("; "));
        return shape;
    }
    // All columns fit by now, so the id column is in the hash and only its index is still open.
    shape.state = found.value(QLatin1String(table::kIdKey)).uniqueAlone ? TableShape::State::Current
                                                                        : TableShape::State::NoIndex;
    return shape;
}

// IF NOT EXISTS lets two machines try this one after the other without an error. The column has no
// default, so rows already stored hold NULL in it.
QByteArray addUidSql()
{
    return QByteArray::fromStdString("ALTER TABLE " + table::quoted(table::kTable) + " ADD COLUMN IF NOT EXISTS " +
                                     table::quoted(table::kUid) + " text");
}

QByteArray syncShapeSql()
{
    const auto regclass = [](const char *table) {
        return "to_regclass('" + QByteArray::fromStdString(table::quoted(table)) + "')";
    };
    // Without a primary key the index side of the join is NULL; COALESCE turns that into "not in
    // the key" and a key of 0 columns. A table that is not there adds a NULL to the IN list, which
    // matches nothing.
    return "SELECT c.relname::text, c.relkind::text, a.attname::text, format_type(a.atttypid, a.atttypmod), "
           "COALESCE(a.attnum = ANY (i.indkey), false), COALESCE(i.indnatts, 0) "
           "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
           "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary WHERE c.oid IN (" +
           regclass(sync_table::kBookTable) + ", " + regclass(sync_table::kStatusTable) +
           ") ORDER BY c.relname, a.attnum";
}

namespace {

// Empty when the rows of `table` are its columns as the register makes them, else what differs.
template <size_t N>
QString syncTableDifference(const PGresult *result, const char *table, const sync_table::Column (&columns)[N],
                            bool *there)
{
    QHash<QString, std::pair<QString, bool>> found; // type, part of the primary key
    // Width of the primary key index, the same on each row of one table.
    int keyColumns = 0;
    *there = false;
    for (int i = 0; i < PQntuples(result); ++i) {
        if (QByteArray(PQgetvalue(result, i, 0)) != table)
            continue;
        *there = true;
        if (QByteArray(PQgetvalue(result, i, 1)) != "r")
            return QStringLiteral("it is %1, not a table").arg(relationKind(QByteArray(PQgetvalue(result, i, 1))));
        if (PQgetisnull(result, i, 2))
            continue;
        found.insert(QString::fromUtf8(PQgetvalue(result, i, 2)),
                     {QString::fromUtf8(PQgetvalue(result, i, 3)), QByteArray(PQgetvalue(result, i, 4)) == "t"});
        keyColumns = QByteArray(PQgetvalue(result, i, 5)).toInt();
    }
    // An absent table also gives an empty text; only the flag tells it from a table that fits.
    if (!*there)
        return QString();
    QStringList differences;
    int keys = 0;
    for (const sync_table::Column &c : columns) {
        const QString name = QLatin1String(c.name);
        const QString type = c.bytes ? QStringLiteral("bytea") : QStringLiteral("text");
        keys += c.key ? 1 : 0;
        const auto it = found.constFind(name);
        if (it == found.constEnd())
            differences << QStringLiteral("it has no column %1").arg(name);
        else if (it->first != type)
            differences << QStringLiteral("its column %1 is of type %2, not %3").arg(name, it->first, type);
        else if (it->second != c.key)
            differences << QStringLiteral("its column %1 is %2 of its primary key")
                               .arg(name, c.key ? QStringLiteral("not part") : QStringLiteral("part"));
        // What is left in the hash after the loop is what the register does not know.
        found.remove(name);
    }
    if (!found.isEmpty()) {
        // Hash order can change from run to run; sorting keeps the message the same.
        QStringList extra = found.keys();
        extra.sort();
        differences << QStringLiteral("it has the column%1 %2, which the register does not have")
                           .arg(extra.size() > 1 ? QStringLiteral("s") : QString(), extra.join(QStringLiteral(", ")));
    }
    // Checked last, as a column already found wrong explains a differing key better than the bare
    // count does.
    if (differences.isEmpty() && keyColumns != keys)
        differences << QStringLiteral("its primary key is not the register's");
    return differences.join(QStringLiteral("; "));
}

} // namespace

TableShape syncShape(const PGresult *result)
{
    bool bookThere = false;
    bool statusThere = false;
    const QString book = syncTableDifference(result, sync_table::kBookTable, sync_table::kBookColumns, &bookThere);
    const QString status =
        syncTableDifference(result, sync_table::kStatusTable, sync_table::kStatusColumns, &statusThere);
    // A wrong table outweighs an absent one: a view under the book table's name with no status
    // table beside it gives Differs, not Missing. If both tables are wrong, only this one is
    // reported.
    if (!book.isEmpty())
        return {TableShape::State::Differs, QStringLiteral("the table %1: %2").arg(QLatin1String(sync_table::kBookTable), book)};
    if (!status.isEmpty())
        return {TableShape::State::Differs,
                QStringLiteral("the table %1: %2").arg(QLatin1String(sync_table::kStatusTable), status)};
    return {bookThere && statusThere ? TableShape::State::Current : TableShape::State::Missing, QString()};
}

} // namespace kinroll::pg
