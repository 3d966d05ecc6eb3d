// Parses an XML member of an office or e-book archive as it inflates, so that
// neither the member's bytes nor its text are ever held whole, and a parse that
// has what it may keep stops inflating.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "index/xml_tree.h"
#include "index/zip_archive.h"

namespace cartolan {

// The member's tree, its content decoded as UTF-8 (malformed sequences become
// U+FFFD). None when the member is missing, cannot be read or does not parse
// (see XmlTreeBuilder::finish). A member cut short by the archive's inflate
// budget, or a tree cut at its own budget, keeps what was read.
std::optional<std::unique_ptr<XmlElement>> parseXmlMember(const ZipArchive& archive, const QString& path,
                                                          const XmlReadOptions& options = {});

}  // namespace cartolan
