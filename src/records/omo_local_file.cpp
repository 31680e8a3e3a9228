/*
 * Reads and writes the view of a local OMO file through one field table that serves both
 * directions.
 */
#include "records/omo_local_file.h"

namespace quvix::core::codec {

namespace {
const RecordCodec<OmoLocalFileData>& omo_local_file_codec() {
    static const RecordCodec<OmoLocalFileData> codec = [] {
        RecordCodec<OmoLocalFileData> c("OmoLocalFileData");
        // `filePath` is the one key a reader insists on. The optional fields are given no Omit
        // argument; adding Omit::IfNone would drop their keys from the output.
        c.optional("agents", &OmoLocalFileData::agents)
            .optional("categories", &OmoLocalFileData::categories)
            .optional("otherFields", &OmoLocalFileData::otherFields)
            .required("filePath", &OmoLocalFileData::filePath)
            .optional("lastModified", &OmoLocalFileData::lastModified);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<OmoLocalFileData> read_omo_local_file_data(const Json& v) { return omo_local_file_codec().read(v); }
Json write_omo_local_file_data(const OmoLocalFileData& data) { return omo_local_file_codec().write(data); }

} // namespace quvix::core::codec
