#include "data/address_record.h"

namespace kinroll {

std::optional<Field> fieldByColumn(QStringView column)
{
    for (const FieldSpec &spec : kFieldMap) {
        if (column == QLatin1String(spec.column))
            return spec.field;
    }
    return std::nullopt;
}

} // namespace kinroll
