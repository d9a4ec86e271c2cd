;redcode
;name Settler
;author the Sabrel authors
;standard 2004
;version 1
;assert CORESIZE >= 256
;
; An ancestor that fills its own core, one quarter at a time, and keeps its
; lineage turning over: copies are born, endowed, grow old and are eaten.
;
; Where it lives. Placement copies a warrior to the start of a quarter of a
; core, and the end of every run clears the first and the last cell of every
; quarter. So the code keeps to cells 1 … 40 of its quarter: cell 0 (pad) is
; the cell that may be lost, and the sweep turns it into scratch that every
; run starts blank. Cells 62 (POT) and 63 (PURSE) of the quarter are never
; written with code: they are untagged scratch that holds privilege for a
; moment and gives back to the free pool whatever is left in them when the
; run ends.
;
; How it copies. A copy goes to the same cells of another quarter of the
; core: the hop (tmpl B-field, less one) steps through 64, 128 and 192. The
; pointer pad gets the source (A) and destination (B) offsets in one MOV.F,
; and each MOV.I }pad, >pad copies one cell. MOV.I gives the copy the tag of
; the source cell (so the copy belongs to the lineage) and costs the slice
; one unit of privilege per cell, which goes to the free pool.
;
; How the copy gets privilege and becomes a slice. A slice cannot read its
; own privilege, so it measures it: it puts one unit into PURSE, swaps all
; the rest into PURSE with MOV.P #0 (a swap: PURSE had one unit, so the
; slice keeps one), then takes units back two at a time, giving one of each
; two to POT and counting them in cnt. Now the slice and POT each hold half,
; and cnt says how much. Only a slice with more than MIN in each half goes
; on: MOV.P copies POT's amount into the last cell of the target copy (the
; slice pays for it, so it must hold more than POT: it takes one unit back
; first), then the slice drains POT back. If the target quarter is empty the
; slice now copies the code there: the endowed cell keeps its privilege when
; MOV.I writes over it and takes the tag, so the new copy is a tagged cell
; holding privilege, and the census at the start of the next run makes it a
; slice of its own. (It is not woken in this run: IJN.P would append it at
; once, but a unit given to a child whose endowment went astray makes a
; one-unit slice, and a one-unit slice eats its code, since the cell a slice
; leaves with no privilege is consumed; taking the unit back with DJN.P
; races the child's own slice and, when the child has moved on, erases the
; tagged cell that DJN.P finds empty.)
;
; A target that already holds a complete copy still gets the endowment: the
; split makes a new slice there, so the lineage holds its privilege in many
; slices of a few dozen units rather than in a few big ones. A slice whose
; half was worth more than MINR then writes that copy again (at redo, so it
; does not make itself young). That spends privilege back into the free
; pool, where placement deals it out again, and it gives the neighbour fresh
; counters; without it, slices gather in a few big ones in full cores and
; the lineage's slices dwindle over a hundred epochs.
;
; What it spends. Waiting, counting and jumping cost nothing; only MOV.I
; costs. A slice that is too poor to split does not copy: it drains POT and
; waits. Nothing here carries the E suffix, so no privilege leaves the world.
;
; Growing old. Every cycle of every slice of a copy counts down its age;
; a copy that makes a child starts young again (and so does the child). A
; copy whose age runs out is eaten from its last cell down by one of its
; slices (DJN.P takes the tag unit of each tagged cell, or a unit of a cell
; that holds privilege), which then leaves everything it holds in PURSE for
; the free pool. The emptied quarter is soon refilled by a neighbour: that
; is the lineage's turnover.
;
; Surviving the end of the run. Code and slices sit in cells 1 … 40, which
; the sweep leaves alone; tagged cells keep their privilege, and the next
; run's census makes them slices again where they stopped. Everything the
; sweep clears (pad, POT, PURSE) is scratch that a run re-creates; a slice
; that resumes in the copy loop with a cleared pad stops at once (SNE.X sees
; equal pointers), instead of copying the program onto itself.
;
; Every cell is a safe place to start. Placement with no warriors drops
; lumps of 128 … 383 units on random tagged cells, which start new slices
; there. No cell of the code stays still for ever (no DAT, no JMP 0): a slice
; that starts anywhere runs into the cycle at wait, and every loop ends.
;
QUARTER EQU (CORESIZE/4)
AGE     EQU 255              ; cycles a copy lives after its last child
MIN     EQU 48               ; a half must exceed this for a split
MINR    EQU 64               ; and this to write a copy again
WAIT    EQU 4                ; times 256 turns between two cycles
PURSE   EQU (pad+QUARTER-1)  ; cell 63 of the quarter: untagged scratch
POT     EQU (pad+QUARTER-2)  ; cell 62 of the quarter: untagged scratch

        ORG   wait
pad     DAT   #0,        #0              ; lost at the sweep; copy pointer
wait    DJN.B $0,        #0              ; sit 256 turns (costs nothing)
outer   DJN.B wait,      #WAIT           ; WAIT times
        MOV.AB #WAIT,    outer
age     DJN.B next,      #AGE            ; one cycle older
        MOV.AB #last+1-PURSE, PURSE      ; old: eat this copy from last down
eat     DJN.P $0,        <PURSE
        JMP   PURSE                      ; leave what it holds to the pool
next    ADD.AB #QUARTER, tmpl            ; the next quarter of the core ...
        SNE.AB #1,       tmpl            ; ... but never its own
        JMP   next
        IJN.P $1,        PURSE           ; measure: all but one unit
        MOV.P #0,        PURSE           ;   into PURSE (a swap)
        MOV.AB #0,       cnt
halve   DJN.P give,      PURSE           ; take two back, give one to POT
        JMP   cnt
give    IJN.P $1,        POT
        ADD.AB #1,       cnt
        DJN.P halve,     PURSE
cnt     SLT.AB #MIN,     #0              ; B-field: units in POT
        JMP   poor
        DJN.P $1,        POT             ; hold more than POT ...
        MOV.P POT,       @tmpl           ; ... and endow the target's last cell
back    DJN.P back,      POT             ; take POT back
        SEQ.A last,      @tmpl           ; a copy there already?
        JMP   copy
        SLT.AB #MINR,    cnt             ; rich: write it again
        JMP   wait
        JMP   redo
poor    DJN.P poor,      POT             ; too poor to split: take POT back
        JMP   wait
copy    MOV.AB #AGE,     age             ; young again; the child too
redo    MOV.F tmpl,      pad             ; source 1, destination 1 + hop
loop    MOV.I }pad,      >pad            ; one cell, with its tag
        SLT.A #last-pad, pad             ; all copied?
        SNE.X pad,       pad             ; a pointer cleared by the sweep?
        JMP   wake
        JMP   loop
wake    JMP   wait                       ; the census wakes the child
tmpl    NOP   #1,        #1+QUARTER      ; copy pointer template: 1, 1 + hop
last    JMP   wait,      #0              ; the cell that is endowed
