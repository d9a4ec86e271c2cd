;redcode
;name Voyager
;author the Sabrel authors
;standard 2004
;version 1
;assert CORESIZE >= 256
;
; An ancestor that lives like Settler (settler.red: its comments tell how a
; copy is made, endowed and aged) and also travels: every fourth cycle a
; slice copies the code into a neighbouring core through the D suffix.
;
; Where it lives. The code keeps to cells 1 … 58 of its quarter; cell 0 (pad)
; may be lost and serves as the copy pointer. Cell 60 (NIL) stays blank: it
; is the empty cell that MOV.P takes nothing from. Cells 61 (PURSE) and 62
; (POT) are untagged scratch for privilege, and cell 63 (GATE) is where the
; probe runs; the end of every run clears all of them.
;
; Going abroad. The hop (tmpl B-field, less one) steps through 64, 128, 192
; and 0; at 0 the slice, rather than copy onto its own quarter, goes abroad.
; The D suffix sends the B operand of an instruction into a neighbouring
; core: the quarter in which the B address falls picks the neighbour (first
; quarter y+1, second x+1, third y-1, fourth x-1) and the cell reached lies
; half a core further on. Every D-suffixed instruction here addresses a cell
; of the copy's own quarter, so they all reach the same neighbour and write
; into the opposite quarter there, at the same offsets. A copy in the first
; quarter of core (x, y, z) thus settles the third quarter of (x, y+1, z),
; whose own travels go back to y; the copies that a copy makes at home, in
; its other three quarters, travel the other three ways, and so the lineage
; spreads over the whole layer.
;
; The edge of the grid. A D-suffixed instruction whose neighbour lies off the
; grid ends the slice where it stands: the slice keeps its privilege, and
; the next run starts it again on the same instruction, which ends it again.
; So a slice first tests the way: it writes a D-suffixed JMP into GATE and
; jumps there. On the grid, the JMP brings it back; off the grid, the slice
; ends on GATE, which the sweep clears, so its privilege goes back to the
; free pool and nothing is stuck. The B-field of last counts the tries a copy
; has left (two), so a copy whose way is closed stops trying after two lost
; slices; a way found open, and every new copy, gets two again. A lump of
; privilege can still land on one of the two D-suffixed cells (prb, rloop)
; of a copy whose way is closed and stick there; every cycle of every other
; slice of the copy takes it back with MOV.P from NIL (MOV.P from an empty
; cell empties the B target into the slice and touches no tag).
;
; What stays out of reach. The D suffix never changes z, and placement uses
; only the layers z = 0, 2, … So in the default 4 x 4 x 4 grid the lineage
; lives in the 32 cores of layers 0 and 2, and layers 1 and 3 are never
; reached: that is the world's rule. In the flat grid 3,3,0 (8 x 8 x 1, 64
; cores in one layer) placement and the D suffix reach every core.
;
; The copy abroad. After the way is open the slice drains POT back (it does
; not endow the copy abroad, which lives from the privilege that placement
; deals out) and copies only when its half was worth more than MINR, so that
; it can pay for the copy twice: a slice that resumes in the loop after the
; sweep has cleared pad starts the copy again from the first cell.
;
; Big slices. Slices that meet on one cell merge, and lumps land on slices
; that are already there, so some slices gather thousands of units. Counting
; them out one by one would take runs, so POT takes at most CAP units per
; cycle; then the rest comes back from PURSE with a second swap.
;
; Surviving the end of the run, safe starts, spending and ageing are as in
; Settler: code in cells the sweep leaves alone, scratch that every run
; re-creates, no instruction that stays still for ever, no E suffix.
;
QUARTER EQU (CORESIZE/4)
AGE     EQU 255              ; cycles a copy lives after its last child
MIN     EQU 48               ; a half must exceed this for a split
CAP     EQU 96               ; and POT takes at most this
MINR    EQU 64               ; and this for a copy abroad
WAIT    EQU 4                ; times 256 turns between two cycles
TRIES   EQU 2                ; closed ways a copy tries before it gives up
PURSE   EQU (pad+QUARTER-3)  ; cell 61 of the quarter: untagged scratch
POT     EQU (pad+QUARTER-2)  ; cell 62
GATE    EQU (pad+QUARTER-1)  ; cell 63: the probe runs here
NIL     EQU (pad+QUARTER-4)  ; cell 60: always blank

        ORG   wait
pad     DAT   #0,        #0              ; lost at the sweep; copy pointer
wait    DJN.B $0,        #0              ; sit 256 turns (costs nothing)
outer   DJN.B wait,      #WAIT           ; WAIT times
        MOV.AB #WAIT,    outer
age     DJN.B next,      #AGE            ; one cycle older
        MOV.AB #last+1-PURSE, PURSE      ; old: eat this copy from last down
eat     DJN.P $0,        <PURSE
        JMP   PURSE                      ; leave what it holds to the pool
next    ADD.AB #QUARTER, tmpl            ; the next quarter; 0: go abroad
        MOV.P NIL,       prb             ; collect privilege stuck on the
        MOV.P NIL,       rloop           ;   two cells that reach abroad
        IJN.P $1,        PURSE           ; measure: all but one unit
        MOV.P #0,        PURSE           ;   into PURSE (a swap)
        MOV.AB #0,       cnt
halve   DJN.P give,      PURSE           ; take two back, give one to POT
        JMP   cnt
give    IJN.P $1,        POT
        ADD.AB #1,       cnt
        DJN.P $1,        PURSE
        SLT.AB #CAP,     cnt             ; at most CAP units for POT
        JMP   halve
        IJN.P $1,        PURSE           ; capped: swap the rest back
        MOV.P #0,        PURSE
refill  DJN.P refill,    PURSE           ; and take back what the swap left
cnt     SLT.AB #MIN,     #0              ; B-field: units in POT
        JMP   poor
        SEQ.AB #1,       tmpl            ; hop 0: abroad
        JMP   home
        JMZ.B poor,      last            ; no tries left: this way is closed
        SUB.AB #1,       last
        MOV.I prb,       GATE            ; test the way
        JMP   GATE
rok     MOV.AB #TRIES,   last            ; open
poor
rdr     DJN.P rdr,       POT             ; take POT back (MINR > MIN: the poor wait)
        SLT.AB #MINR,    cnt             ; rich enough to copy twice?
        JMP   wait
        MOV.F tmpl,      pad             ; source 1, destination 1 (hop 0)
rloop   MOV.ID }pad,     >pad            ; one cell into the neighbour
        SLT.A #last-pad, pad
        JMP   rloop
        JMP   wait
home    DJN.P $1,        POT             ; hold more than POT ...
        MOV.P POT,       @tmpl           ; ... and endow the target's last cell
back    DJN.P back,      POT             ; take POT back
        SEQ.A last,      @tmpl           ; a copy there already?
        JMP   copy
        JMP   wait
copy    MOV.AB #AGE,     age             ; young again; the child too
        MOV.F tmpl,      pad             ; source 1, destination 1 + hop
loop    MOV.I }pad,      >pad            ; one cell, with its tag
        SLT.A #last-pad, pad             ; all copied?
        SNE.X pad,       pad             ; a pointer cleared by the sweep?
        JMP   wake
        JMP   loop
wake    MOV.AB #TRIES,   @tmpl           ; the child may try its own way
        JMP   wait                       ; the census wakes the child
prb     JMP.BD $rok-GATE, #0             ; the probe, copied into GATE
tmpl    NOP   #1,        #1+QUARTER      ; copy pointer template: 1, 1 + hop
last    JMP   wait,      #TRIES          ; the cell that is endowed; tries
