/*
 * The manager's run modules: the group orientation agreement table, the placement geometry of
 * y-pattern fabrics and the layout pass, set up per import; and the binding of the main
 * evaluator's tasks to the candidate pool for the first placement phase.
 */
#ifndef QRV_RUN_MODULES_H
#define QRV_RUN_MODULES_H

struct manager_t;

/* Per import, after the contexts exist: the agreement table, the placement geometry when the
 * import asks for angle matching on y-pattern fabrics with unequal extra offsets (otherwise the
 * import's angle option mode becomes 0), then the layout pass's reset. 1, or 0 when out of
 * memory. */
int manager_setup_run_modules(struct manager_t *manager);
/* What the set-up made: the table's contents and the geometry records, kept for the next
 * import. */
void manager_release_run_modules(struct manager_t *manager);
/* The records themselves, with the manager. */
void manager_free_run_modules(struct manager_t *manager);

/* With more than one context: every task of the main evaluator gets a thread of the candidate
 * pool (the first its master) and the evaluator runs its rounds there. Nothing with one context,
 * without a main evaluator or when already bound. */
void manager_bind_contexts(struct manager_t *manager);
/* Every task back on its own thread and pool, the evaluator's own round restored. Nothing when
 * not bound. */
void manager_unbind_contexts(struct manager_t *manager);

#endif
