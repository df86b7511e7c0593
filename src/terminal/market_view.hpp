#pragma once
// The market view: the quote of the selected symbol and the positions table
// with its selection, refreshes and right-click menu (window thread).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "services/window.hpp"
#include "terminal/link.hpp"
#include "tk/var.hpp"
#include "tk/widget.hpp"
#include "tk/widgets/combobox.hpp"
#include "tk/widgets/treeview.hpp"

namespace terminal {

// The order desk's operations the right-click menu offers.
class MarketPeers {
public:
    virtual ~MarketPeers() = default;
    virtual void close_selected_position() = 0;
    virtual void modify_position() = 0;
};

class MarketView {
public:
    // The symbol variable starts from the built-in configuration.
    MarketView(services::Services& services, const Link& link, MarketPeers& peers);
    MarketView(const MarketView&) = delete;
    MarketView& operator=(const MarketView&) = delete;

    void create_quote_panel(const tk::Widget& parent);
    void refresh_quote();

    void create_positions_panel(const tk::Widget& parent);
    void refresh_positions();
    void refresh_positions_manual();
    // The rebuild both refreshes share, under the table's lock; re-selects
    // the row of `restore` when given. Errors reach the caller.
    void _rebuild_positions(std::optional<std::uint64_t> restore);

    void create_context_menu();
    void on_position_selected();
    // y within the table, x_root/y_root on the screen.
    void show_context_menu(int y, int x_root, int y_root);

    // The symbol of the quote and the order panel (window thread); reading
    // throws tk::Error when the variable does not read.
    std::string current_symbol() const { return current_symbol_->get(); }
    void set_current_symbol(const std::string& symbol) { current_symbol_->set(symbol); }
    // The Tk variable's name, for the symbol boxes that show and set it.
    const std::string& current_symbol_variable() const { return current_symbol_->name(); }
    // The quote panel's combo box shows the current symbol's text again.
    void show_current_symbol();
    // The ticket of the selected row, fixed when the row was chosen.
    std::optional<std::uint64_t> selected_ticket() const { return selected_ticket_; }
    void set_selected_ticket(std::optional<std::uint64_t> ticket) { selected_ticket_ = ticket; }
    // While false the timer refresh leaves the table alone (a close or a
    // manual rebuild is under way).
    bool refresh_enabled() const { return _refresh_enabled; }
    // Turns the timer refresh off until it goes; its end turns the refresh on
    // again, even while an outer pause still lives.
    class RefreshPause {
    public:
        ~RefreshPause() {
            if (view_) view_->_refresh_enabled = true;
        }
        RefreshPause(RefreshPause&& other) noexcept : view_(std::exchange(other.view_, nullptr)) {}
        RefreshPause(const RefreshPause&) = delete;
        RefreshPause& operator=(const RefreshPause&) = delete;
        RefreshPause& operator=(RefreshPause&&) = delete;

    private:
        friend class MarketView;
        explicit RefreshPause(MarketView& view) : view_(&view) { view_->_refresh_enabled = false; }
        MarketView* view_;
    };
    [[nodiscard]] RefreshPause pause_refresh() { return RefreshPause(*this); }

    // Test seam: holds the table's lock while the guard lives (try_to_lock:
    // only when it is free, which owns_lock() tells).
    [[nodiscard]] std::unique_lock<std::recursive_mutex> hold_table_lock_for_test(std::try_to_lock_t) {
        return std::unique_lock(table_lock_, std::try_to_lock);
    }

    const tk::Combobox& symbol_combo() const { return symbol_combo_; }
    const tk::Widget& refresh_quote_btn() const { return refresh_quote_btn_; }
    const tk::Widget& quote_text() const { return quote_text_; }
    const tk::Treeview& positions_tree() const { return positions_tree_; }
    const tk::Widget& refresh_positions_btn() const { return refresh_positions_btn_; }
    const tk::Widget& context_menu() const { return context_menu_; }

private:
    services::Services& s_;
    const Link& link_;
    MarketPeers& peers_;
    std::unique_ptr<tk::StringVar> current_symbol_;
    std::optional<std::uint64_t> selected_ticket_;
    std::atomic<bool> _refresh_enabled{true};
    std::recursive_mutex table_lock_;

    tk::Combobox symbol_combo_;
    tk::Widget refresh_quote_btn_;
    tk::Widget quote_text_;
    tk::Treeview positions_tree_;
    tk::Widget refresh_positions_btn_;
    tk::Widget context_menu_;
};

}  // namespace terminal
