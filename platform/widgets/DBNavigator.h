#pragma once
// A record navigator bar: ten buttons that move through, edit and refresh the
// dataset of a data source, enabled by what the dataset can do at the moment.

#include "platform/DataSource.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QToolButton;

namespace qv {

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);

    bool ConfirmDelete = true;
    // Asks whether to delete the current record; the default shows a question box.
    static std::function<bool(QWidget* parent)> ConfirmDeleteHook;

    QToolButton* Button(TNavigateBtn button) const { return buttons_[button]; }
    // Runs a button's action as a click does (errors go to the application's error box).
    void BtnClick(TNavigateBtn button);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TNavDataLink;
    void UpdateButtons();

    std::unique_ptr<TDataLink> link_;
    std::array<QToolButton*, 10> buttons_{};
};

} // namespace qv
