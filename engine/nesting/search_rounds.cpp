/*
 * Round runs of the search: every context builds layouts until its keep-going callback says
 * no; the CPU budget learned in the first round run makes the later ones comparable, whatever
 * the load of the machine. The callbacks run on the worker threads under the manager lock and
 * only copy a better layout into the manager's best; the best hook runs on the search's thread
 * after the round.
 */
#include "layout_pool.h"
#include "manager_solutions.h"
#include "search.h"

#include <algorithm>
#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "class_stats.h"
#include "compaction.h"
#include "os_layer.h"
#include "placement_measures.h"
#include "run_clock.h"

// Runs rounds of layout building for a search and decides, callback by callback, when each round
// ends. A round goes from search_rounds through search_rounds_raw to search_contexts_round, which
// starts the contexts; these come back through a keep-going callback before more work and through
// search_step_report with a result. Both callbacks work on the shared counters of the search
// (rounds, layouts, cpu_used, flags), so they take the lock that search_lock selects. The round
// limits must be in place before the contexts start. The CPU source, the context loop and the
// statistics evaluator can be replaced through atomic pointers, where null means the built-in one.
static std::atomic<search_cpu_source_fn> cpu_source{nullptr};
static std::atomic<search_context_loop_fn> context_loop{nullptr};
static std::atomic<search_pair_stats_fn> pair_stats_evaluator{nullptr};

void search_set_cpu_source(search_cpu_source_fn source)
{
    cpu_source.store(source);
}

void search_set_context_loop(search_context_loop_fn loop)
{
    context_loop.store(loop);
}

/* The evaluator threads' CPU time since the round run began, and their part of it spent on
 * pair relations, which the pair cache keeps for later rounds. */
static void cpu_read_threads(search_t *search, int64_t *now, int64_t *offset)
{
    *now = pool_thread_times_total(search->manager);
    *offset = time_counters_sum(search->manager);
}

static void cpu_read(search_t *search)
{
    // The pointer is loaded once into a local, so the null test and the call see the same value
    // even if another thread replaces the source in between.
    search_cpu_source_fn source = cpu_source.load();
    (source != nullptr ? source : cpu_read_threads)(search, &search->cpu_now, &search->cpu_offset);
}

// Returns NULL when locking is off or there is just one context; the callbacks take NULL to mean
// that they may run without a lock.
static os_critical_section_t *search_lock(const search_t *search)
{
    const manager_t *manager = search->manager;
    return manager->lock_on && manager->context_count > 1 ? manager->lock : NULL;
}

static void context_run(placement_context_t *context)
{
    search_context_loop_fn loop = context_loop.load();
    (loop != nullptr ? loop : placement_context_run)(context);
}

static void context_task_run(clib_pool_task_t *task)
{
    /* The task is the context's own member: its context starts that far before it. */
    placement_context_t *context =
        (placement_context_t *)(void *)((char *)task - offsetof(placement_context_t, task));
    context_run(context);
}

// Blocks until the round is over. The wall-clock ticks of this round replace counter_sums[0] and
// are added to counter_sums[1], which keeps the running total.
void search_contexts_round(search_t *search)
{
    manager_t *manager = search->manager;
    int64_t before = os_counter();
    /* The CPU readings of a round count from its start. */
    workers_sample_times(manager);
    workers_reset_counters(manager);
    // Without workers, or with a single context, the main context alone runs on the calling thread
    // and the other contexts stay idle for this round.
    if (manager->pool.worker_count > 0 && manager->context_count > 1) {
        for (int32_t i = 0; i < manager->context_count; i++)
            manager->contexts[i].task.run = context_task_run;
        clib_pool_run_round(&manager->pool);
    } else if (manager->main_context != NULL) {
        context_run(manager->main_context);
    }
    int64_t ticks = os_counter() - before;
    search->counter_sums[0] = ticks;
    search->counter_sums[1] += ticks;
}

// cpu_used starts at zero and is then written by the callbacks, so the amount added to cpu_sum is
// what they last left there; no new reading is taken after the round.
void search_rounds_raw(search_t *search, int account)
{
    search->cpu_used = 0;
    search_contexts_round(search);
    if (account)
        search->cpu_sum += search->cpu_used;
}

uint32_t search_collecting(const search_t *search)
{
    const placement_context_t *main = search->manager->main_context;
    return main != NULL ? main->collect_pair_stats : 0;
}

void search_set_collecting(search_t *search, uint32_t on)
{
    manager_t *manager = search->manager;
    for (int32_t i = 0; manager->contexts != NULL && i < manager->context_count; i++)
        manager->contexts[i].collect_pair_stats = on != 0;
}

void search_set_pair_stats_evaluator(search_pair_stats_fn evaluator)
{
    pair_stats_evaluator.store(evaluator);
}

// Returns 1 when there is nothing to evaluate. Otherwise the statistics of the other contexts are
// gathered into those of the main context, which then become the source of the evaluation. A
// context whose table has a different class count is skipped, since its entries would not match.
int search_evaluate_pair_stats(search_t *search)
{
    search_pair_stats_fn evaluator = pair_stats_evaluator.load();
    if (evaluator != nullptr)
        return evaluator(search);
    manager_t *manager = search->manager;
    class_stats_t *stats = (class_stats_t *)search->class_stats;
    placement_context_t *main = manager->main_context;
    /* Nothing to evaluate: statistics switched off, or no collecting start made them yet. */
    if (stats == NULL || main == NULL || stats->n <= 0 || main->pair_stats.n != stats->n)
        return 1;
    for (int32_t i = 0; manager->contexts != NULL && i < manager->context_count; i++) {
        placement_context_t *other = &manager->contexts[i];
        if (other != main && other->pair_stats.n == stats->n)
            class_stats_accumulate(&main->pair_stats, &other->pair_stats);
    }
    stats->source = &main->pair_stats;
    return class_stats_evaluate(stats);
}

// Plays one accounted round from the working solution. The IMPROVED flag is cleared first, so
// after the round it tells whether this round, not an earlier one, produced a better layout.
int search_rounds(search_t *search)
{
    manager_t *manager = search->manager;
    search->rounds = 0;
    search->layouts = 0;
    search->flags &= ~(uint32_t)SEARCH_FLAG_IMPROVED;
    const uint32_t collecting = search_collecting(search);
    const int stats_after = (search->flags & SEARCH_FLAG_STATS_AFTER_ROUNDS) != 0;
    // Statistics are gathered during the round just when they are to be evaluated after it.
    // Otherwise collecting is switched off here and the setting saved above is put back once the
    // round has ended.
    if (!stats_after)
        search_set_collecting(search, 0);
    else if (collecting && search->class_stats != NULL)
        class_stats_clear((class_stats_t *)search->class_stats);
    manager_load_solution(manager, &manager->working_solution);
    for (int32_t i = 0; i < manager->context_count; i++) {
        manager->contexts[i].first_phase = 0;
        placement_preset_search(&manager->contexts[i], search, search_keep_going,
                                search_step_report);
    }
    search_rounds_raw(search, 1);
    search_set_collecting(search, collecting);
    if (search->flags & SEARCH_FLAG_IMPROVED) {
        if (manager->best.best_hook != NULL)
            manager->best.best_hook(manager);
    }
    // efficiency_record appends in order of arrival and sorts just when it trims, so the list can
    // still be unsorted here; this leaves it in descending order.
    if ((search->flags & SEARCH_FLAG_RECORDING) && search->efficiencies.count > 1)
        std::sort(search->efficiencies.items,
                  search->efficiencies.items + search->efficiencies.count,
                  [](double a, double b) { return a > b; });
    if (stats_after && collecting)
        return search_evaluate_pair_stats(search);
    return 1;
}

// A negative number of seconds gives the round the whole span of the run. Otherwise the round
// starts now and its end is cut to the run's deadline: 10 seconds asked for with 4 left gives 4.
void search_round_deadline(search_t *search, double seconds)
{
    if (seconds < 0.0) {
        search->round_start = search->start_clock;
        search->round_end = search->deadline;
        return;
    }
    int64_t now = run_clock_now();
    search->round_start = now;
    search->round_end =
        std::min(search_clock_add(now, search_seconds_to_ms(seconds)), search->deadline);
}

// Consumption is the reading minus its offset: 900 and 150 give 750. Without add it replaces
// cpu_used. With add it goes on top, and the old value is kept in previous_cpu_used so that
// search_budgeted_round can undo the sum.
void search_cpu_update(search_t *search, int add)
{
    cpu_read(search);
    int64_t used = search->cpu_now - search->cpu_offset;
    if (add) {
        search->previous_cpu_used = search->cpu_used;
        search->cpu_used += used;
    } else {
        search->cpu_used = used;
    }
}

// The order of the tests sets their priority. A stop request, the round limit and the end of the
// round beat the minimum time, and the minimum time beats the CPU budget. A NULL budget_limit
// means no CPU bound.
int search_may_continue(search_t *search)
{
    int64_t now = run_clock_now();
    if (manager_stop_requested(search->manager) || search->rounds >= search->round_limit ||
        now >= search->round_end)
        return 0;
    if ((search->flags & SEARCH_FLAG_MINIMUM_TIME) && now < search->minimum_time_end)
        return 1;
    return search->budget_limit == NULL || search->cpu_used < *search->budget_limit;
}

int search_budgeted_round(search_t *search, os_critical_section_t *lock,
                          int (*allowed)(search_t *search, const void *arg), const void *arg)
{
    if (lock != NULL)
        os_critical_section_enter(lock);
    // The callback judges the total including the current round, and the addition is then undone
    // whatever it answers. With 5000 used before and 300 in this round it sees 5300, and cpu_used
    // returns to 5000; without the undo, repeated checks would count the same time again.
    search_cpu_update(search, 1);
    const int answer = allowed(search, arg);
    search->cpu_used = search->previous_cpu_used;
    if (answer)
        search->rounds++;
    if (lock != NULL)
        os_critical_section_leave(lock);
    return answer;
}

static int keep_going_locked(search_t *search)
{
    search_cpu_update(search, 0);
    // The first request of a round run is granted even if time or budget is already spent, so that
    // at least one layout is attempted. The count is shared by the contexts, so just one of them
    // gets this exemption.
    if (search->rounds == 0 || search_may_continue(search)) {
        search->rounds++;
        return 1;
    }
    return 0;
}

int search_keep_going(placement_context_t *context)
{
    search_t *search = (search_t *)context->owner;
    os_critical_section_t *lock = search_lock(search);
    if (lock != NULL)
        os_critical_section_enter(lock);
    int result = keep_going_locked(search);
    if (lock != NULL)
        os_critical_section_leave(lock);
    return result;
}

// Leaves the budget alone while used is below T1 and fewer than kept_count layouts exist. From T1
// on, the time per layout selects the rule: below regression[2] the time used so far, below
// regression[3] a straight line, else T2. For example, 6000 used for 4 layouts gives t = 1500;
// with regression values 2, 500, 1000 and 3000 the budget becomes 1500 x 2 + 500 = 3500.
void search_budget_learn(search_t *search, int64_t used, int32_t layouts)
{
    const search_settings_t *s = &search->settings;
    if (layouts >= s->kept_count && used < s->t1) {
        search->budget = used;
        return;
    }
    if (used < s->t1)
        return;
    /* No layout by T1: the time per layout counts as unbounded. */
    if (layouts <= 0) {
        search->budget = s->t2;
        return;
    }
    double t = (double)used / (double)layouts;
    if (t < search->regression[2]) {
        search->budget = used;
    } else if (t < search->regression[3]) {
        double budget = t * search->regression[0] + search->regression[1];
        // Converting a double beyond the int64 range is undefined, so large budgets are capped
        // before the cast.
        search->budget = budget >= 9.0e18 ? INT64_MAX : (int64_t)budget;
    } else {
        search->budget = s->t2;
    }
}

static int keep_going_first_locked(search_t *search)
{
    search_cpu_update(search, 0);
    int64_t used = search->cpu_used;
    // A negative budget means not learnt yet. Once it is known, the test is a plain comparison
    // with the time used.
    if (search->budget >= 0) {
        if (used >= search->budget)
            return 0;
    } else {
        // Reaching kept_count before T1 sets the budget to the time just used, so the round ends
        // at once. A budget learnt at T1 does not end it here; the next request is the first to be
        // compared with it.
        int learned_at_count =
            search->layouts >= search->settings.kept_count && used < search->settings.t1;
        search_budget_learn(search, used, search->layouts);
        if (learned_at_count)
            return 0;
    }
    if (search_may_continue(search)) {
        search->rounds++;
        return 1;
    }
    return 0;
}

int search_keep_going_first(placement_context_t *context)
{
    search_t *search = (search_t *)context->owner;
    os_critical_section_t *lock = search_lock(search);
    if (lock != NULL)
        os_critical_section_enter(lock);
    int result = keep_going_first_locked(search);
    if (lock != NULL)
        os_critical_section_leave(lock);
    return result;
}

void search_step_report(placement_context_t *context)
{
    search_t *search = (search_t *)context->owner;
    manager_t *manager = search->manager;
    os_critical_section_t *lock = search_lock(search);
    if (lock != NULL)
        os_critical_section_enter(lock);
    int complete = context->new_layout != 0;
    int improved = 0;
    if (complete) {
        search->layouts++;
        efficiency_record(search, context->list.efficiency);
        // The copy is attempted just for a better layout, and a failed copy does not count as an
        // improvement: neither the context nor the search is marked.
        if (placement_list_is_better(manager, &context->list, &manager->best_list) &&
            placement_list_assign(&context->list, &manager->best_list)) {
            context->improved = 1;
            search->flags |= SEARCH_FLAG_IMPROVED;
            improved = 1;
        }
    }
    search_record_layout(search, &context->list, complete, improved);
    if (lock != NULL)
        os_critical_section_leave(lock);
}

void search_record_layout(search_t *search, placement_list_t *layout, int complete, int improved)
{
    manager_t *manager = search->manager;
    /* Options begin with their strategy's index: the pool and the compaction read it as the
     * kind of the layout's producer. */
    search_strategy_t *strategy = search->chosen_strategy;
    strategy_option_t *option = strategy != NULL ? strategy->chosen_option : NULL;
    layout->attached = option;
    if (improved) {
        // search_step_report copied the layout before its option was attached above, so the best
        // list needs the option written separately.
        manager->best_list.attached = option;
        search->best_raw_efficiency = layout->efficiency;
    } else if (complete &&
               search_near_best_wanted(layout->efficiency, search->best_raw_efficiency,
                                       manager->best_list.efficiency,
                                       search->near_best.count > 0 ? search->near_best.efficiency
                                                                   : -1.0,
                                       search->settings.near_best_margin) &&
               !placement_list_assign(layout, &search->near_best)) {
        // After a failed copy the near-best list is marked empty, so the next comparison gets -1.0
        // in place of its efficiency.
        search->near_best.count = 0;
    }
    if (complete)
        search_tally_layout(&search->tally, layout);
    if (complete && manager->layout_pool != NULL)
        layout_pool_offer(layout, manager->layout_pool);
    if (complete && search->tail_relayout.head.enabled)
        tail_offer_layout(layout, &search->tail_relayout);
}

// Keeps the best efficiencies without sorting at each call. The list may grow to twice kept_count,
// and the next entry makes it sort and cut: with kept_count 10, the 21st value leaves the best 10.
// When the array cannot grow, the value is dropped and the list stays as it was.
void efficiency_record(search_t *search, double efficiency)
{
    if (!(search->flags & SEARCH_FLAG_RECORDING))
        return;
    efficiency_list_t *list = &search->efficiencies;
    if (list->count >= list->capacity) {
        int64_t grown =
            list->capacity > 0 ? (int64_t)list->capacity * 2 : SEARCH_EFFICIENCY_FIRST_CAPACITY;
        if (grown > INT32_MAX / (int64_t)sizeof(double))
            return;
        double *items = (double *)realloc(list->items, (size_t)grown * sizeof(double));
        if (items == NULL)
            return;
        memset(items + list->capacity, 0, (size_t)(grown - list->capacity) * sizeof(double));
        list->items = items;
        list->capacity = (int32_t)grown;
    }
    list->items[list->count++] = efficiency;
    int32_t kept = search->settings.kept_count;
    if ((int64_t)list->count > 2 * (int64_t)kept) {
        std::sort(list->items, list->items + list->count, [](double a, double b) { return a > b; });
        list->count = kept;
    }
}

int search_deadline_gate(search_t *search)
{
    return run_clock_now() < search->deadline;
}
