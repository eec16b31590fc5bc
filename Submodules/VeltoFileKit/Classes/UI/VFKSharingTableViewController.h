#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

// The kit's share menu: the services of "Services.plist" for an export of local files or an import. Choosing one
// dismisses the menu and starts the service's flow on the screen that presented it. Main thread.
class VFKSharingTableViewController : public KRUStaticTableViewController
{
    Q_OBJECT

public:
    using Files = std::vector<std::shared_ptr<VFKFileObject>>;
    // Receives the files the menu was filled with; what it returns is exported, and none cancels the export.
    using ExportURLTransformerBlock = std::function<std::optional<Files>(const Files &)>;

    explicit VFKSharingTableViewController(ui::TableView::Style style = ui::TableView::Style::Plain);

    // The kit picture "<class name>.png", else "VFKUnknownService.png".
    static ui::Image imageForServiceName(const QString &className);
    // The application's "Services.plist", else the kit's; empty when neither can be read.
    static QVariantMap servicesDictionary();

    void populateExportMenuWithFileList(const Files &files);
    void populateImportMenuWithApprovedUTIs(const std::optional<QStringList> &types);

    const ExportURLTransformerBlock &exportURLTransformerBlock() const { return m_transformer; }
    void setExportURLTransformerBlock(ExportURLTransformerBlock block) { m_transformer = std::move(block); }
    // The button the menu was presented from, handed to the chosen service.
    void setAnchorButtonItem(const ui::BarButtonItem *item) { m_anchorItem = item; }

private:
    ExportURLTransformerBlock m_transformer;
    const ui::BarButtonItem *m_anchorItem = nullptr;
};
